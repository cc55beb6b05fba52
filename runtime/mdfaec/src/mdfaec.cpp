// The three calls over one process-wide canceller.
#include "mdfaec.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "EchoCanceller.h"

namespace {

std::mutex g_lock;
// Both guarded by g_lock.
std::unique_ptr<mdfaec::EchoCanceller> g_canceller;
int g_blockSize = kMdfaecInitialBlock;

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

int TailSamples(int sampleRate) {
  // Multiplying before dividing drops at most a fraction of one sample.
  return static_cast<int>(static_cast<long>(sampleRate) * kMdfaecTailMs / 1000);
}

}  // namespace

extern "C" {

int aecInit(int& sampleRate, int& frameSize) {
  const int rate = sampleRate, frame = frameSize;
  // Judged apart from the rate, because a good frame size is useful even without a canceller: with
  // a rate out of range the call returns -1, yet aecProcess goes on copying that many samples.
  const bool frameAccepted = InRange(frame, kMdfaecMinFrame, kMdfaecMaxFrame);
  std::unique_ptr<mdfaec::EchoCanceller> canceller;
  if (frameAccepted && InRange(rate, kMdfaecMinRate, kMdfaecMaxRate)) {
    try {
      canceller = mdfaec::EchoCanceller::Create(rate, frame, TailSamples(rate));
    } catch (const std::bad_alloc&) {
      canceller.reset();
    }
  }
  const bool created = canceller != nullptr;
  if (created) {
    sampleRate = canceller->sampleRate();
    frameSize = canceller->frameSize();
  }
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // A failed call swaps in null, so the earlier canceller is dropped too and does not stay as a
    // fallback.
    std::swap(g_canceller, canceller);
    g_blockSize = frameAccepted ? frame : 0;
  }
  // The canceller replaced is freed here, outside the lock.
  return created ? 0 : -1;
}

void aecProcess(float* far, float* near, float* out) {
  if (near == nullptr || out == nullptr) return;
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_canceller != nullptr && far != nullptr) {
    g_canceller->Process(far, near, out);
  } else if (out != near) {
    // near and out may partly overlap, hence memmove; a block size of 0, left by a refused frame
    // size, copies nothing.
    std::memmove(out, near, sizeof(float) * static_cast<size_t>(g_blockSize));
  }
}

void aecfInit() {
  std::unique_ptr<mdfaec::EchoCanceller> released;  // freed after the lock is given back
  std::lock_guard<std::mutex> hold(g_lock);
  // g_blockSize stays as it was, so later aecProcess calls copy near to out.
  std::swap(g_canceller, released);
}

}  // extern "C"
