/*
 * Stands in for a COM feature-support component and the calls leading to it. Results come from
 * public fields of FeatureSupportWorld, and calls and arguments are recorded there for a test to
 * inspect.
 */
#include "platform/sim/FeatureSupportWorld.h"

namespace platform {
namespace sim {
namespace {

class SimComponent final : public FeatureSupportComponent {
 public:
  explicit SimComponent(FeatureSupportWorld& world) : world_(world) { ++world_.liveComponents; }
  HResult queryFeatureSupport(const wchar_t* deviceId, int32_t featureId, int32_t* supportCode) override {
    ++world_.queries;
    world_.queriedId = deviceId != nullptr ? deviceId : L"";
    world_.queriedFeature = featureId;
    // Without a configured code the caller's variable is left untouched, even when queryResult
    // reports success.
    if (supportCode != nullptr && world_.supportCode.has_value()) *supportCode = *world_.supportCode;
    return world_.queryResult;
  }
  // There is no reference count: the first release deletes the object, so each created component
  // must be released exactly once, while the world still exists.
  void release() override {
    --world_.liveComponents;
    delete this;
  }

 private:
  FeatureSupportWorld& world_;
};

}  // namespace

HResult FeatureSupportWorld::coInitialize() {
  ++coInitializeCalls;
  return coInitializeResult;
}

HResult FeatureSupportWorld::defaultCommunicationsCaptureId(std::wstring* id) {
  if (id == nullptr) return kEPointer;
  id->clear();
  if (Failed(endpointResult)) return endpointResult;
  *id = endpointId;
  return kSOk;
}

HResult FeatureSupportWorld::createFeatureSupport(FeatureSupportComponent** component) {
  if (component == nullptr) return kEPointer;
  *component = nullptr;
  if (Failed(createResult)) return createResult;
  *component = new SimComponent(*this);
  return kSOk;
}

}  // namespace sim
}  // namespace platform
