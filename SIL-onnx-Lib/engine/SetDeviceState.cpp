#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

#include "devices/EndpointPresence.h"
#include "engine/CSILonnxLib.h"
#include "platform/Thread.h"
#include "platform/WideText.h"

namespace {

// What one side (capture or render) of a state change touches.
struct Side {
  const std::shared_ptr<platform::EndpointCollection>& collection;
  SharedRef<platform::Endpoint>& selected;
  bool& endpointFound;
  RelaxedAtomic<bool>& on;
  zel::ZELEvent& wake;
  const char* label;  // "input" / "output"
};

// Selects the first endpoint of the side's collection whose identifier is
// deviceId. Returns whether the side's selection changed; nothing changes
// when no endpoint matches.
bool SelectOnSide(Side side, const std::wstring& previousId, const wchar_t* deviceId, bool enable) {
  if (!side.collection) return false;
  uint32_t count = 0;
  if (platform::AudioFailed(side.collection->getCount(&count))) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<platform::Endpoint> endpoint;
    if (platform::AudioFailed(side.collection->item(i, &endpoint)) || !endpoint) continue;
    std::wstring id;
    if (platform::AudioFailed(endpoint->getId(&id)) || id != deviceId) continue;
    side.endpointFound = true;
    const bool changed = !side.selected || previousId != id;
    side.selected = endpoint;
    side.on = enable;
    if (enable) side.wake.Set();
    std::printf("%s: %s\n", side.label, platform::NarrowUtf8(id).c_str());
    return changed;
  }
  return false;
}

}  // namespace

int CSILonnxLib::SetDeviceState(const wchar_t* deviceId, bool enable) {
  if (!started) return -2;
  if (deviceId == nullptr) return -1;
  const std::wstring captureId = EndpointIdOf(selectedCapture);
  const std::wstring renderId = EndpointIdOf(selectedRender);

  const bool captureChanged =
      SelectOnSide({captureCollection, selectedCapture, micEndpointFound, micOn, micWakeEvent, "input"},
                   captureId, deviceId, enable);
  const bool renderChanged =
      SelectOnSide({renderCollection, selectedRender, spkrEndpointFound, spkrOn, spkrWakeEvent, "output"},
                   renderId, deviceId, enable);

  // A path is taken down when its endpoint changed or its switch is off, and
  // brought up on its (new) endpoint when its switch is on. This also stops the
  // other path when its switch is off and its thread runs.
  if ((captureChanged || !micOn) && micThread.IsRunning()) {
    StopMicPath();
    platform::sleepMs(1000);
  }
  if (micOn && !micThread.IsRunning() && selectedCapture) StartMicPath();
  if ((renderChanged || !spkrOn) && spkrThread.IsRunning()) {
    StopSpkrPath();
    platform::sleepMs(1000);
  }
  if (spkrOn && !spkrThread.IsRunning() && selectedRender) StartSpkrPath();

  return micEndpointFound || spkrEndpointFound ? 0 : 4;
}
