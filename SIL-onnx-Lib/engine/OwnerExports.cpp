// Which process holds the virtual devices: what a second control panel asks
// before it starts, to say that one already runs there. Creates no engine.
#include <unistd.h>

#include "SILonnxLib.h"
#include "engine/ExportGuard.h"
#include "platform/Audio.h"

extern "C" SIL_EXPORT int GetVirtualDeviceOwner(int* pid) {
  return GuardedExport([&] {
    if (pid == nullptr) return -1;
    *pid = 0;
    long owner = 0;
    if (platform::AudioFailed(platform::audio().virtualDeviceOwner(&owner))) return 1;
    *pid = static_cast<int>(owner);
    return 0;
  });
}
