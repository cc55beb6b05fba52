#include "zel/ZELThreadObj.h"

#include "platform/Thread.h"
#include "zel/ScopedLock.h"
#include "zel/ZELThread.h"

namespace zel {
namespace {

// Marker while Start is starting the thread (never returned by a start).
constexpr uint64_t kStarting = 0;

}  // namespace

ZELThreadObj::ZELThreadObj(ZELThread& owner) : owner_(owner) {}

ZELThreadObj::~ZELThreadObj() {
  while (ending_.load() != 0) platform::sleepMs(0);
}

bool ZELThreadObj::Start() {
  if (marker_.load() != kNoThread) return true;
  ScopedLock lock(guard_);
  // A provisional marker is set before the thread exists: a thread that ends
  // at once clears it, and the value returned by the start must then not
  // bring a stale marker back.
  marker_.store(kStarting);
  const uint64_t started = platform::startThread(&ThreadProc, this);
  uint64_t expected = kStarting;
  marker_.compare_exchange_strong(expected, started == 0 ? kNoThread : started);
  return started != 0;
}

bool ZELThreadObj::RequestStop() {
  if (IsRunning() && stopEvent_.handle() != nullptr) stopEvent_.Reset();
  return true;
}

bool ZELThreadObj::WaitForStop() {
  ScopedLock lock(guard_);
  if (!IsRunning()) {
    // A stop requested just as the thread ended on its own would leave the
    // event reset with no thread to set it, and the next start would stop at
    // once; idle always means signalled.
    stopEvent_.Set();
    return true;
  }
  const bool stopped = stopEvent_.Lock(ZEL_INFINITE);
  marker_.store(kNoThread);
  return stopped;
}

bool ZELThreadObj::StopRequested() { return !stopEvent_.Lock(0); }

bool ZELThreadObj::IsRunning() { return marker_.load() != kNoThread; }

void ZELThreadObj::Run() { owner_.Run(); }

bool ZELThreadObj::BeforeRun() { return owner_.BeforeRun(); }

bool ZELThreadObj::AfterRun() { return owner_.AfterRun(); }

uint32_t ThreadProc(void* argument) {
  auto* self = static_cast<ZELThreadObj*>(argument);
  if (self->BeforeRun()) {
    self->Run();
    self->AfterRun();
  }
  // Counted before the owner can see the thread end (marker cleared, event
  // set), released as the very last touch of the object.
  self->ending_.fetch_add(1);
  self->marker_.store(kNoThread);
  if (self->StopRequested() && self->stopEvent_.handle() != nullptr) self->stopEvent_.Set();
  self->ending_.fetch_sub(1);
  return 0;
}

}  // namespace zel
