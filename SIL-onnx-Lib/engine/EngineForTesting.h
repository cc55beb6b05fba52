// Internal to the library and its tests; not part of the exported interface.
#pragma once

// Stops the engine's paths (threads, streams, runners), destroys the engine
// and clears g_engine, so the next engine-backed call builds a fresh one (on
// whatever platform backends are installed then). The process-wide power
// flags are left as they are.
void ResetEngineForTesting();
