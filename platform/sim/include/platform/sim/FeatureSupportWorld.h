// A simulated COM and feature-support component for
// platform::installFeatureSupport(&world). Every step can fail with a chosen
// HRESULT; the component's answer is a chosen HRESULT and support code, or
// leaves the code untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FeatureSupport.h"

namespace platform {
namespace sim {

class FeatureSupportWorld final : public FeatureSupport {
 public:
  HResult coInitializeResult = kSOk;
  HResult endpointResult = kSOk;  // no default communications capture endpoint when failing
  std::wstring endpointId = L"{0.0.1.00000000}.{5f1c1e3a-0000-4000-8000-000000000001}";
  HResult createResult = kSOk;    // kClassNotRegistered: the component is not installed
  HResult queryResult = kSOk;
  std::optional<int32_t> supportCode = 0;  // nullopt: the code is left untouched

  // Observations.
  int coInitializeCalls = 0;
  int coUninitializeCalls = 0;
  int liveComponents = 0;
  int queries = 0;
  std::wstring queriedId;
  int32_t queriedFeature = -1;

  HResult coInitialize() override;
  void coUninitialize() override { ++coUninitializeCalls; }
  HResult defaultCommunicationsCaptureId(std::wstring* id) override;
  HResult createFeatureSupport(FeatureSupportComponent** component) override;
};

}  // namespace sim
}  // namespace platform
