// The stream player's virtual devices: connection through the media
// runtime's virtual audio manager, and disconnection.
#include <cstdio>

#include "WASAPIPlayer.h"
#include "zel/Report.h"
#include "zel/ZELFactoryHelper.h"

namespace {

constexpr const wchar_t* kPlayerScope = L"SIL-onnx-WASAPIPlayer";
constexpr const wchar_t* kDisconnectFailed = L"SetStatus(zel::ZEL_VAS_DISCONNECTED) failed";
// The line the speaker's disconnection report names, as the shutdown has
// always reported it.
constexpr int kSpeakerDisconnectLine = 197;

}  // namespace

int32_t WASAPIPlayer::ConnectVirtualMicrophone() { return Connect(true); }
int32_t WASAPIPlayer::ConnectVirtualSpeaker() { return Connect(false); }

// Opens one of the two virtual devices, or reconnects it if it is already open. The references let
// the same code update the microphone's or the speaker's own pointer and flag.
int32_t WASAPIPlayer::Connect(bool microphone) {
  zel::ZELFactoryHelper& runtime = zel::ZELFactoryHelper::instance();
  if (runtime.Load() != zel::ZEL_OK) {
    std::printf("ZEL Factory Failed to initialize");
    std::fflush(stdout);
    return zel::ZEL_ERROR_NOT_AVAILABLE;
  }
  zel::IZELVirtualAudioDevice*& device = microphone ? micDevice : speakerDevice;
  bool& connected = microphone ? virtualMicConnected : virtualSpeakerConnected;
  // An open device is kept and only switched back to connected, so repeated calls open nothing
  // new.
  if (device != nullptr) {
    device->SetStatus(zel::ZEL_VAS_CONNECTED);
    connected = true;
    return zel::ZEL_OK;
  }

  connected = false;
  // The previous manager is released before the pointer is overwritten, otherwise its reference
  // would be lost.
  if (manager != nullptr) {
    manager->Release();
    manager = nullptr;
  }
  int32_t r = runtime.CreateVirtualAudioManager(&manager);
  if (r != zel::ZEL_OK) return r;

  if (microphone) {
    r = manager->OpenVirtualMicrophone(&device);
    if (device != nullptr) device->SetStatus(zel::ZEL_VAS_CONNECTED);
    if (r != zel::ZEL_OK) return r;
    if (device == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
    // The microphone's flag follows the status the device reports back, so this can return ZEL_OK
    // with the flag still false; ConnectSpecialNames therefore tests the flag.
    connected = device->GetStatus() == zel::ZEL_VAS_CONNECTED;
    return zel::ZEL_OK;
  }
  r = manager->OpenVirtualSpeaker(&device);
  if (r != zel::ZEL_OK) return r;
  if (device == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
  device->SetStatus(zel::ZEL_VAS_CONNECTED);
  connected = true;
  return zel::ZEL_OK;
}

int32_t WASAPIPlayer::DisconnectVirtualMicrophone() {
  // The 1 means there was no connected microphone to disconnect; the speaker's counterpart returns
  // 0 when it has no device.
  if (micDevice == nullptr || !virtualMicConnected) return 1;
  if (micDevice->GetStatus() != zel::ZEL_VAS_CONNECTED) return 0;
  const int32_t r = micDevice->SetStatus(zel::ZEL_VAS_DISCONNECTED);
  if (r == zel::ZEL_OK) {
    virtualMicConnected = false;
    // Leaving direct mode sends WriteSamples back to the render stream and makes OpenRender open
    // one again.
    virtualMicDirect = false;
    return 0;
  }
  zel::ReportResult(ZEL_SOURCE, __LINE__, kPlayerScope, r, 0, kDisconnectFailed);
  return r;
}

int32_t WASAPIPlayer::DisconnectVirtualSpeaker() {
  if (speakerDevice == nullptr) return 0;
  const int32_t r = speakerDevice->SetStatus(zel::ZEL_VAS_DISCONNECTED);
  if (r != zel::ZEL_OK) {
    zel::ReportResult(L"WASAPIPlayer.cpp", kSpeakerDisconnectLine, kPlayerScope, r, 0, kDisconnectFailed);
    return r;
  }
  virtualSpeakerConnected = false;
  virtualSpeakerActive = false;
  return 0;
}
