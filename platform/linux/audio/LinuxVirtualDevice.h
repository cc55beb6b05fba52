// The Linux backend's virtual devices (VirtualDevices.h) as server modules.
#pragma once

#include "platform/audio/VirtualDevices.h"

namespace platform {

// AudioSystem::createVirtualDevice of the Linux backend.
AudioResult CreateLinuxVirtualDevice(const VirtualDeviceSpec& spec, VirtualDeviceRef* device);

}  // namespace platform
