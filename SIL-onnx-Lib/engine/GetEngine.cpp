#include "engine/GetEngine.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "engine/CSILonnxLib.h"
#include "engine/EngineForTesting.h"
#include "platform/Thread.h"

std::atomic<CSILonnxLib*> g_engine{nullptr};
std::atomic<bool> g_engineCreated{false};

namespace {

// Replaced only by ResetEngineForTesting, when no export runs.
std::unique_ptr<std::once_flag> g_creation = std::make_unique<std::once_flag>();

void CreateEngine() {
  // Zero-filled storage first: every field the constructor does not set
  // itself starts at zero.
  void* storage = ::operator new(sizeof(CSILonnxLib));
  std::memset(storage, 0, sizeof(CSILonnxLib));
  try {
    g_engine.store(new (storage) CSILonnxLib());
  } catch (...) {
    ::operator delete(storage);
    throw;  // the once flag stays unset: the next call tries again
  }
  g_engineCreated.store(true);
}

}  // namespace

CSILonnxLib* GetEngine() {
  std::call_once(*g_creation, CreateEngine);
  return g_engine.load();
}

void ResetEngineForTesting() {
  if (!g_engineCreated.load()) return;
  CSILonnxLib* engine = g_engine.load();
  // The path stops end the threads and give back their streams and runners.
  engine->StopMicPath();
  engine->StopSpkrPath();
  // The stop event is set as the thread's last act; let it return before its
  // object goes away.
  platform::sleepMs(20);
  engine->~CSILonnxLib();
  ::operator delete(engine);
  g_engine.store(nullptr);
  g_engineCreated.store(false);
  g_creation = std::make_unique<std::once_flag>();
}
