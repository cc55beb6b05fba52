/*
 * Runs the two stages of a DTLN runner side by side, linked by a ring of depth_ blocks. The
 * spectral thread fills a slot and raises produced; the caller's thread turns the slot into output
 * and raises consumed, which frees it for reuse. A failure in either stage ends both loops, and
 * the spectral thread is joined before the result is returned.
 */
#include "DtlnPipeline.h"

#include <immintrin.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "DTLN-onnx.h"

namespace {

constexpr size_t kAlignment = 64;  // as the runner's own buffers, for the transforms
constexpr size_t kProgressHops = 64;
constexpr int kSpinsBeforeYield = 256;

// Waits until ready() holds or stop is raised; false when stopped.
template <typename Ready>
bool WaitFor(Ready ready, const std::atomic<bool>& stop) {
  for (int spins = 0; !ready(); ++spins) {
    if (stop.load(std::memory_order_relaxed)) return false;
    if (spins < kSpinsBeforeYield) {
      _mm_pause();
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

}  // namespace

DtlnPipeline::DtlnPipeline(DTLNRunner& runner, size_t depth) : runner_(runner), depth_(depth ? depth : 1) {
  const size_t bytes = depth_ * static_cast<size_t>(runner_.block_len) * sizeof(float);
  // aligned_alloc takes a size that is a multiple of the alignment, so it is rounded up: 400 bytes
  // become 448.
  blocks_ =
      static_cast<float*>(std::aligned_alloc(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment));
}

DtlnPipeline::~DtlnPipeline() { std::free(blocks_); }

int32_t DtlnPipeline::Run(const float* in, float* out, size_t hops,
                          const std::function<void(size_t)>& progress, size_t* failedHop) {
  if (!blocks_ || runner_.block_len <= 0 || runner_.block_shift <= 0) return kRunnerMissingPointer;
  const size_t hop = static_cast<size_t>(runner_.block_shift);
  const size_t blockLen = static_cast<size_t>(runner_.block_len);
  // produced: spectral stages done; consumed: time stages done. A block slot
  // is written only after its previous hop was consumed, and read only after
  // it was produced (release/acquire on the two counters).
  std::atomic<size_t> produced{0}, consumed{0};
  std::atomic<bool> stop{false};
  std::vector<int32_t> results(depth_, kRunnerOk);

  std::thread spectral([&] {
    for (size_t k = 0; k < hops; ++k) {
      // With a depth of 16, hop 16 waits here until hop 0 is consumed, as both use slot 0.
      // consumed never passes k, so the subtraction cannot wrap.
      if (!WaitFor([&] { return k - consumed.load(std::memory_order_acquire) < depth_; }, stop)) return;
      const size_t slot = k % depth_;
      results[slot] = runner_.ProcessV1_0SpectralStage(in + k * hop, blocks_ + slot * blockLen);
      const bool failed = results[slot] != kRunnerOk;
      // Raised after a failure too, or the caller's thread would wait for this hop without end.
      produced.store(k + 1, std::memory_order_release);
      if (failed) return;
    }
  });

  int32_t result = kRunnerOk;
  for (size_t k = 0; k < hops; ++k) {
    // The return value can be ignored: stop is raised only by this thread, further down.
    WaitFor([&] { return produced.load(std::memory_order_acquire) > k; }, stop);
    const size_t slot = k % depth_;
    result = results[slot];
    if (result == kRunnerOk) result = runner_.ProcessV1_0TimeStage(blocks_ + slot * blockLen, out + k * hop);
    if (result != kRunnerOk) {
      *failedHop = k;
      // Frees the spectral thread if it is waiting for a slot; without it the join would hang.
      stop.store(true, std::memory_order_relaxed);
      break;
    }
    consumed.store(k + 1, std::memory_order_release);
    if (progress && (k + 1) % kProgressHops == 0) progress(k + 1);
  }
  spectral.join();
  if (result == kRunnerOk && progress) progress(hops);
  return result;
}
