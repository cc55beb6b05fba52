// Exports that report and choose where the models run.
#include <cwchar>
#include <string>

#include "SILonnxLib.h"
#include "engine/CSILonnxLib.h"
#include "engine/ExportGuard.h"
#include "engine/GetEngine.h"

namespace {

// The buffer must have room for kNameChars wide characters whatever the text's length, because
// wcsncpy fills the rest with zeros. Longer text is cut to kNameChars - 1 characters.
void CopyName(wchar_t* buffer, const std::wstring& text) {
  if (buffer == nullptr) return;
  std::wcsncpy(buffer, text.c_str(), kNameChars - 1);
  buffer[kNameChars - 1] = L'\0';
}

}  // namespace

extern "C" {

SIL_EXPORT int GetProcessingLocationDevices(int* count, wchar_t** names, int* indices, wchar_t** labels) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    if (count == nullptr) return -1;
    const int n = static_cast<int>(e->deviceNames.size());
    *count = n;
    // A call without names asks for the size and returns the count itself; a call that fills the
    // arrays returns 0. Each array passed needs at least n entries.
    if (names == nullptr) return n;
    for (int k = 0; k < n; ++k) {
      CopyName(names[k], e->deviceNames[k]);
      if (indices != nullptr) indices[k] = k;
      // The label list may be shorter than the name list; label buffers past its end stay
      // untouched.
      if (labels != nullptr && k < static_cast<int>(e->deviceLabels.size())) CopyName(labels[k], e->deviceLabels[k]);
    }
    return 0;
  });
}

SIL_EXPORT int SetAudioNoiseSupressionProcessingDevice(int device) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    if (device < 0) device = 0;
    if (device == e->processingDevice) return 0;
    // Comes after the comparison with the current device, so choosing the current one again
    // succeeds even when the list is empty.
    if (device >= static_cast<int>(e->deviceNames.size())) return -1;
    e->processingDevice = device;
    // List entry 0 is the processor, so adapters are numbered one lower: device 2 gives adapterNo
    // 1.
    if (device != 0) e->adapterNo = device - 1;  // the processor keeps the last adapter number
    e->useGpu = device != 0;
    // Running threads rebuild their runners on the new device.
    if (e->started) {
      // A path without a runner gets no request; MakeRunner reads useGpu and adapterNo when it
      // builds one.
      if (e->micRunner != nullptr) e->micRestart = true;
      if (e->spkrRunner != nullptr) e->spkrRestart = true;
    }
    return 0;
  });
}

SIL_EXPORT int GetAudioNoiseSupressionProcessingDevice(int* device) {
  return GuardedExport([&] {
    CSILonnxLib* e = GetEngine();
    if (!e->started) return -2;
    if (device == nullptr) return -1;
    *device = e->processingDevice;
    return 0;
  });
}

}  // extern "C"
