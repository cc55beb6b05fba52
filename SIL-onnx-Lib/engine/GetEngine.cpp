#include "engine/GetEngine.h"

#include <cstring>
#include <new>

#include "engine/CSILonnxLib.h"
#include "engine/EngineForTesting.h"
#include "platform/Thread.h"

CSILonnxLib* g_engine = nullptr;
bool g_engineCreated = false;

CSILonnxLib* GetEngine() {
  if (!g_engineCreated) {
    // Zero-filled storage first: every field the constructor does not set
    // itself starts at zero.
    void* storage = ::operator new(sizeof(CSILonnxLib));
    std::memset(storage, 0, sizeof(CSILonnxLib));
    try {
      g_engine = new (storage) CSILonnxLib();
    } catch (...) {
      ::operator delete(storage);
      throw;
    }
    g_engineCreated = true;
  }
  return g_engine;
}

void ResetEngineForTesting() {
  if (!g_engineCreated) return;
  CSILonnxLib* engine = g_engine;
  engine->micThread.RequestStop();
  engine->micThread.WaitForStop();
  engine->spkrThread.RequestStop();
  engine->spkrThread.WaitForStop();
  // The stop event is set as the thread's last act; let it return before its
  // object goes away.
  platform::sleepMs(20);
  engine->~CSILonnxLib();
  ::operator delete(engine);
  g_engine = nullptr;
  g_engineCreated = false;
}
