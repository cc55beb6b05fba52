// The virtual audio manager: hands out a new device object per open.
#include <new>

#include "VirtualAudio.h"
#include "VirtualAudioDevice.h"

namespace zelrt {
namespace {

// Checks the caller's version and hands out a heap-allocated manager whose two open calls differ
// only in the device kind they pass on. The manager keeps no pointer to the devices it opens, so
// deleting it leaves them to their own Release. A null out pointer is refused before anything is
// allocated, and a failed allocation comes back as the same error code.
class VirtualAudioManager final : public zel::IZELVirtualAudioManager {
 public:
  void Release() override { delete this; }
  int32_t OpenVirtualSpeaker(zel::IZELVirtualAudioDevice** device) override {
    return Open(platform::VirtualDeviceKind::Speaker, device);
  }
  int32_t OpenVirtualMicrophone(zel::IZELVirtualAudioDevice** device) override {
    return Open(platform::VirtualDeviceKind::Microphone, device);
  }

 private:
  ~VirtualAudioManager() = default;
  static int32_t Open(platform::VirtualDeviceKind kind, zel::IZELVirtualAudioDevice** device) {
    if (device == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
    *device = new (std::nothrow) VirtualAudioDevice(kind);
    return *device != nullptr ? zel::ZEL_OK : zel::ZEL_ERROR_NULL_POINTER;
  }
};

}  // namespace

int32_t CreateVirtualAudioManager(uint64_t version, uint32_t reserved,
                                  zel::IZELVirtualAudioManager** manager) {
  if (manager == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
  *manager = nullptr;
  // Only the bits under the major mask have to match. A mismatch is reported before the reserved
  // argument is looked at, and the out pointer is already null by then.
  if ((version & zel::ZEL_RUNTIME_MAJOR_MASK) != (zel::ZEL_RUNTIME_VERSION & zel::ZEL_RUNTIME_MAJOR_MASK))
    return zel::ZEL_ERROR_VERSION;
  if (reserved != 0) return zel::ZEL_ERROR_INVALID_ARGUMENT;
  *manager = new (std::nothrow) VirtualAudioManager;
  return *manager != nullptr ? zel::ZEL_OK : zel::ZEL_ERROR_NULL_POINTER;
}

}  // namespace zelrt
