// The one engine behind the exports: created by the first engine-backed
// export on the calling thread, never destroyed. The creation runs once even
// when two threads make the first call at once (std::call_once); everything
// after it assumes one host thread at a time, as the interface requires.
#pragma once

#include <atomic>

class CSILonnxLib;

extern std::atomic<CSILonnxLib*> g_engine;
extern std::atomic<bool> g_engineCreated;

// The engine, built on zero-filled storage on the first call.
CSILonnxLib* GetEngine();
