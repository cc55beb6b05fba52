#include "SystemDevices.h"

#include <array>
#include <mutex>
#include <new>

#include "zelrt/zelrt.h"

namespace zelrt {
namespace {

std::mutex g_mutex;
std::array<std::weak_ptr<platform::VirtualDevice>, 2> g_devices;  // by kind

}  // namespace

int32_t AcquireSystemDevice(platform::VirtualDeviceKind kind, SystemDevice* device) {
  device->reset();
  std::lock_guard<std::mutex> lock(g_mutex);
  std::weak_ptr<platform::VirtualDevice>& slot =
      g_devices[kind == platform::VirtualDeviceKind::Speaker ? 0 : 1];
  if ((*device = slot.lock()) != nullptr) return zel::ZEL_OK;
  try {
    platform::VirtualDeviceSpec spec;
    spec.kind = kind;
    spec.description = kind == platform::VirtualDeviceKind::Microphone ? zel::kZELVirtualMicrophoneName
                                                                       : zel::kZELVirtualSpeakerName;
    spec.rate = kSystemDeviceRate;
    spec.channels = kSystemDeviceChannels;
    platform::VirtualDeviceRef made;
    const platform::AudioResult r = platform::audio().createVirtualDevice(spec, &made);
    if (r == platform::kAudioDeviceInUse) return zel::ZEL_ERROR_IN_USE;
    if (platform::AudioFailed(r) || made == nullptr) return zel::ZEL_ERROR_NOT_AVAILABLE;
    *device = SystemDevice(std::move(made));
    slot = *device;
  } catch (const std::bad_alloc&) {
    device->reset();
    return zel::ZEL_ERROR_NULL_POINTER;
  }
  return zel::ZEL_OK;
}

}  // namespace zelrt
