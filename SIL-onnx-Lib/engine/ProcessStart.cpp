#include <unistd.h>

#include <cstdio>

#include "engine/CSILonnxLib.h"
#include "platform/Thread.h"

namespace {

constexpr int kStartedElsewhere = 5;

// Whether another live process holds the virtual devices (a control panel
// running there): this one must leave them alone.
bool HeldElsewhere() {
  long owner = 0;
  return platform::AudioSucceeded(platform::audio().virtualDeviceOwner(&owner)) &&
         owner != static_cast<long>(getpid());
}

}  // namespace

int CSILonnxLib::StartProcess() {
  if (disabled) return -1;
  if (started) return 1;
  // A failed folder preparation leaves configDir as it was (the folder of an
  // earlier start). With no folder at all there is nothing to read: the bare
  // file name would be looked up in the host's current folder.
  PrepareFolders(configDir);
  if (configDir[0] == '\0') return 3;
  const int n = std::snprintf(configPath, kPathChars, "%s%s", configDir, kConfigFileName);
  if (n < 0 || n >= kPathChars) return -1;
  if (!config.Load(configPath)) return 3;
  if (HeldElsewhere()) return kStartedElsewhere;
  ApplyConfiguration();
  if (!watching) {
    platform::audio().addListener(&audioWatch);
    watching = true;
  }
  // Listing selects the default endpoints when the use-default flags are set
  // and marks the paths that have an endpoint.
  uint32_t count = 0;
  EnumerateInputEndpoints(&count, nullptr, nullptr, nullptr);
  EnumerateOutputEndpoints(&count, nullptr, nullptr, nullptr);
  HoldRuntimeEnvironment();
  // A path without an endpoint stays down until one is selected.
  StartMicPath();
  StartSpkrPath();
  started = true;
  return 0;
}

int CSILonnxLib::KillProcess() {
  StopMicPath();
  platform::sleepMs(200);
  StopSpkrPath();
  platform::sleepMs(200);
  // The streams into the virtual devices are gone; now the devices go.
  virtualDevices.Release();
  started = false;
  return 0;
}
