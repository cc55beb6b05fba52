// The feature query against a simulated COM component.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capability/CheckDefaultCaptureFeatureSupport.h"
#include "platform/FeatureSupport.h"
#include "platform/sim/FeatureSupportWorld.h"

namespace {

using platform::sim::FeatureSupportWorld;

// Runs the default-capture feature query against a simulated component and compares its answer,
// its printed report and the cleanup it leaves behind. Each case programs one result per step,
// installs its own world just for the call and removes it before checking. The helper builds the
// two expected report lines from the UTF-8 id, the returned HRESULT and the support code. The
// final test asks the Linux backend directly and expects that it has no component to offer.
std::string ReportLines(const std::string& id, int hr, int code) {
  return "QueryFeatureSupport(pwszDeviceId=" + id + ", nFeatureId=1)\n=> return " + std::to_string(hr) +
         ", support code = " + std::to_string(code) + " (1 means support, 0 means not support)\n";
}

TEST(FeatureSupport, AnswersAndReport) {
  // The same id as the wide one programmed below: U+00E4 there has to arrive as the two bytes C3
  // A4 in the report.
  const std::string id = "{0.0.1.00000000}.{mic-\xC3\xA4}";  // UTF-8 on this platform
  struct Case {
    const char* name;
    platform::HResult coInit;
    platform::HResult endpoint;
    platform::HResult create;
    platform::HResult query;
    std::optional<int32_t> code;
    bool expected;
    bool printed;
    int printedCode;
  };
  // The answer follows the support code and not the HRESULT: code 1 with a failing query is still
  // supported, while code 2 with a successful one is not. A code left untouched is reported as -1.
  // In the silent cases the last column is not used.
  const Case cases[] = {
      {"supported", platform::kSOk, platform::kSOk, platform::kSOk, platform::kSOk, 1, true, true, 1},
      {"not supported", platform::kSOk, platform::kSOk, platform::kSOk, platform::kSOk, 0, false, true, 0},
      {"code 1 with a failing HRESULT", platform::kSOk, platform::kSOk, platform::kSOk, platform::kEFail, 1, true,
       true, 1},
      {"code left untouched", platform::kSOk, platform::kSOk, platform::kSOk, platform::kENotImpl, std::nullopt,
       false, true, -1},
      {"other code", platform::kSOk, platform::kSOk, platform::kSOk, platform::kSOk, 2, false, true, 2},
      {"COM already initialised", platform::kSFalse, platform::kSOk, platform::kSOk, platform::kSOk, 1, true, true,
       1},
      {"component not registered", platform::kSOk, platform::kSOk, platform::kClassNotRegistered, platform::kSOk, 1,
       false, false, 0},
      {"no capture endpoint", platform::kSOk, platform::kENotFound, platform::kSOk, platform::kSOk, 1, false, false,
       0},
      {"COM not initialised", platform::kEFail, platform::kSOk, platform::kSOk, platform::kSOk, 1, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureSupportWorld world;
    world.endpointId = L"{0.0.1.00000000}.{mic-\u00E4}";
    world.coInitializeResult = c.coInit;
    world.endpointResult = c.endpoint;
    world.createResult = c.create;
    world.queryResult = c.query;
    world.supportCode = c.code;
    platform::installFeatureSupport(&world);
    testing::internal::CaptureStdout();
    const bool supported = CheckDefaultCaptureFeatureSupport();
    const std::string out = testing::internal::GetCapturedStdout();
    platform::installFeatureSupport(nullptr);

    EXPECT_EQ(supported, c.expected);
    EXPECT_EQ(out, c.printed ? ReportLines(id, c.query, c.printedCode) : "");
    EXPECT_EQ(world.liveComponents, 0);
    // S_FALSE is a success code too, and COM wants an uninitialise for it as for S_OK. Only the
    // case with a failing initialisation expects none.
    EXPECT_EQ(world.coUninitializeCalls, platform::Succeeded(c.coInit) ? 1 : 0) << "COM stays balanced";
    if (c.printed) {
      EXPECT_EQ(world.queriedFeature, 1);
      EXPECT_EQ(world.queriedId, world.endpointId);
    }
  }
}

TEST(FeatureSupport, LinuxHasNoComponent) {
  // The Linux backend reports the component as not registered whatever the
  // endpoint: the query is silent and false. Run without an audio server
  // dependency by checking the component step directly.
  platform::FeatureSupportComponent* component = nullptr;
  EXPECT_EQ(platform::linuxFeatureSupport().createFeatureSupport(&component), platform::kClassNotRegistered);
  EXPECT_EQ(component, nullptr);
}

}  // namespace
