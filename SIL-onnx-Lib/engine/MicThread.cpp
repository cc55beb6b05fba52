#include "engine/CSILonnxLib.h"
#include "platform/Thread.h"

// The path body (stream set-up, per-block processing) is not part of the
// engine yet: a started path thread only waits for its stop.
void CSILonnxLib::MicThread::Run() {
  constexpr uint32_t kIdlePollMs = 10;
  while (!StopRequested()) platform::sleepMs(kIdlePollMs);
}
