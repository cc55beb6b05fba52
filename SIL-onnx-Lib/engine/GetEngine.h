// The one engine behind the exports: created by the first engine-backed
// export on the calling thread, never destroyed. No lock: the exports are
// called from one host thread at a time, and the first call must not race
// with another.
#pragma once

class CSILonnxLib;

extern CSILonnxLib* g_engine;
extern bool g_engineCreated;

// The engine, built on zero-filled storage on the first call.
CSILonnxLib* GetEngine();
