/*
 * Hands out one shared device per kind: a live one is reused, otherwise platform::audio() makes a
 * new one. Only weak references are kept here, so the device goes when its last holder lets go.
 * One mutex covers lookup and creation, so two threads connecting at once cannot make two of a
 * kind.
 */
#include "SystemDevices.h"

#include <array>
#include <mutex>
#include <new>

#include "zelrt/zelrt.h"

namespace zelrt {
namespace {

std::mutex g_mutex;
std::array<std::weak_ptr<platform::VirtualDevice>, 2> g_devices;  // by kind
std::array<std::chrono::steady_clock::time_point, 2> g_madeAt;

}  // namespace

int32_t AcquireSystemDevice(platform::VirtualDeviceKind kind, SystemDevice* device,
                            std::chrono::steady_clock::time_point* madeAt) {
  // Gives up the caller's old reference first; if that was the last one, the lookup below finds
  // nothing and a new device is made.
  device->reset();
  std::lock_guard<std::mutex> lock(g_mutex);
  const size_t k = kind == platform::VirtualDeviceKind::Speaker ? 0 : 1;
  std::weak_ptr<platform::VirtualDevice>& slot = g_devices[k];
  if ((*device = slot.lock()) != nullptr) {
    *madeAt = g_madeAt[k];
    return zel::ZEL_OK;
  }
  try {
    platform::VirtualDeviceSpec spec;
    spec.kind = kind;
    spec.description = kind == platform::VirtualDeviceKind::Microphone ? zel::kZELVirtualMicrophoneName
                                                                       : zel::kZELVirtualSpeakerName;
    spec.rate = kSystemDeviceRate;
    spec.channels = kSystemDeviceChannels;
    platform::VirtualDeviceRef created;
    const platform::AudioResult r = platform::audio().createVirtualDevice(spec, &created);
    if (r == platform::kAudioDeviceInUse) return zel::ZEL_ERROR_IN_USE;
    if (platform::AudioFailed(r) || created == nullptr) return zel::ZEL_ERROR_NOT_AVAILABLE;
    *device = SystemDevice(std::move(created));
    slot = *device;
    // Stored by kind so that later callers get the time of making, not of their own call.
    g_madeAt[k] = *madeAt = std::chrono::steady_clock::now();
  } catch (const std::bad_alloc&) {
    device->reset();
    return zel::ZEL_ERROR_NULL_POINTER;
  }
  return zel::ZEL_OK;
}

}  // namespace zelrt
