// The Linux backend's virtual devices (VirtualDevices.h) as server modules.
#pragma once

#include "platform/audio/VirtualDevices.h"

namespace platform {

// AudioSystem::createVirtualDevice and virtualDeviceOwner of the Linux backend.
AudioResult CreateLinuxVirtualDevice(const VirtualDeviceSpec& spec, VirtualDeviceRef* device);
AudioResult LinuxVirtualDeviceOwner(long* pid);

}  // namespace platform
