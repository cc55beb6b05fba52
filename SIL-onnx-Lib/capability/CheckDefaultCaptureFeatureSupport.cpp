/*
 * Runs one chain of COM start, endpoint lookup, component creation and query, each step tried only
 * if the one before succeeded, and reduces the outcome to a single support code.
 */
#include "capability/CheckDefaultCaptureFeatureSupport.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/FeatureSupport.h"
#include "platform/WideText.h"

namespace {
constexpr int32_t kDriverSuppressionFeature = 1;
constexpr int32_t kSupported = 1;
}  // namespace

bool CheckDefaultCaptureFeatureSupport() {
  platform::FeatureSupport& com = platform::featureSupport();
  // Neither 0 nor 1, so a chain that stops early, or a query that leaves the code untouched,
  // compares unequal at the end and gives false.
  int32_t supportCode = -1;
  const bool comInitialised = platform::Succeeded(com.coInitialize());
  if (comInitialised) {
    std::wstring endpointId;
    platform::FeatureSupportComponent* component = nullptr;
    if (platform::Succeeded(com.defaultCommunicationsCaptureId(&endpointId)) &&
        platform::Succeeded(com.createFeatureSupport(&component)) && component != nullptr) {
      // The HRESULT is only shown: the code is taken as the component left it.
      const platform::HResult hr =
          component->queryFeatureSupport(endpointId.c_str(), kDriverSuppressionFeature, &supportCode);
      std::printf("QueryFeatureSupport(pwszDeviceId=%s, nFeatureId=%d)\n=> return %d, support code = %d "
                  "(1 means support, 0 means not support)\n",
                  platform::NarrowUtf8(endpointId).c_str(), kDriverSuppressionFeature, static_cast<int>(hr),
                  static_cast<int>(supportCode));
      std::fflush(stdout);
    }
    // Released before COM is uninitialised; still null here when the endpoint lookup failed, since
    // creation was then skipped.
    if (component != nullptr) component->release();
    com.coUninitialize();
  }
  return supportCode == kSupported;
}
