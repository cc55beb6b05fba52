// The process's virtual devices in the audio system, one per kind, shared by
// every device object that is connected: made at the first connection, at
// the one format applications expect of a microphone or speaker (the server
// converts what each stream plays), and kept while any connected object
// holds it. The library holds one of each kind for a whole run, so the
// devices stay in the system while its paths restart, and an application
// recording the virtual microphone keeps its device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/Audio.h"

namespace zelrt {

// The format the devices are made at.
constexpr uint32_t kSystemDeviceRate = 48000;
constexpr uint16_t kSystemDeviceChannels = 2;

using SystemDevice = std::shared_ptr<platform::VirtualDevice>;

// The device of that kind, made when none is held: ZEL_OK with *device and
// *madeAt (when this process made it); ZEL_ERROR_IN_USE when another live
// process holds the devices; ZEL_ERROR_NOT_AVAILABLE when the audio system
// cannot be reached or refuses; ZEL_ERROR_NULL_POINTER without memory.
// Thread-safe.
int32_t AcquireSystemDevice(platform::VirtualDeviceKind kind, SystemDevice* device,
                            std::chrono::steady_clock::time_point* madeAt);

}  // namespace zelrt
