/*
 * Acquires the runtime, then the manager, then a device, and gives them back in reverse order.
 * Steps already done are kept when a later one fails, so the next Hold resumes there.
 */
#include "devices/VirtualDeviceHold.h"

#include "zel/ZELFactoryHelper.h"

VirtualDeviceHold::~VirtualDeviceHold() { Release(); }

int32_t VirtualDeviceHold::Hold(bool microphone) {
  // A reference to the member pointer, so opening or clearing device below changes mic_ or
  // speaker_ itself.
  zel::IZELVirtualAudioDevice*& device = microphone ? mic_ : speaker_;
  if (device != nullptr) return zel::ZEL_OK;
  zel::ZELFactoryHelper& runtime = zel::ZELFactoryHelper::instance();
  if (!runtimeHeld_) {
    if (runtime.Load() != zel::ZEL_OK) return zel::ZEL_ERROR_NOT_AVAILABLE;
    runtimeHeld_ = true;
  }
  if (manager_ == nullptr) {
    const int32_t r = runtime.CreateVirtualAudioManager(&manager_);
    if (r != zel::ZEL_OK) return r;
  }
  const int32_t opened =
      microphone ? manager_->OpenVirtualMicrophone(&device) : manager_->OpenVirtualSpeaker(&device);
  if (opened != zel::ZEL_OK || device == nullptr) {
    if (device != nullptr) device->Release();
    device = nullptr;
    // Success without an object becomes an error, so ZEL_OK means a device is held.
    return opened != zel::ZEL_OK ? opened : zel::ZEL_ERROR_NULL_POINTER;
  }
  const int32_t r = device->SetStatus(zel::ZEL_VAS_CONNECTED);
  if (r != zel::ZEL_OK) {
    device->Release();
    device = nullptr;
  }
  return r;
}

void VirtualDeviceHold::Release() {
  for (zel::IZELVirtualAudioDevice** device : {&mic_, &speaker_}) {
    if (*device == nullptr) continue;
    (*device)->SetStatus(zel::ZEL_VAS_DISCONNECTED);
    (*device)->Release();
    *device = nullptr;
  }
  if (manager_ != nullptr) manager_->Release();
  manager_ = nullptr;
  if (runtimeHeld_) zel::ZELFactoryHelper::instance().Release();
  // With everything cleared, a second call, such as the destructor's, does nothing.
  runtimeHeld_ = false;
}
