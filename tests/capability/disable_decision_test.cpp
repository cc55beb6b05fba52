// The disable decision over every combination of its three tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SILonnxLib.h"
#include "capability/IsDisableSwitchOn.h"
#include "capability/IsSuppressionDriverPresent.h"
#include "platform/FeatureSupport.h"
#include "platform/Registry.h"
#include "platform/SoftwareDevices.h"
#include "platform/sim/FeatureSupportWorld.h"
#include "platform/sim/RegistryWorld.h"
#include "platform/sim/SoftwareDeviceWorld.h"

namespace {

using platform::sim::FeatureSupportWorld;
using platform::sim::RegistryWorld;
using platform::sim::SimSoftwareDevice;
using platform::sim::SoftwareDeviceWorld;

// Runs the disable decision, and separately its switch and driver tests, against simulated
// registry, device and feature worlds. Each case creates a fresh Machine, which installs the
// worlds, then programs them, makes the call and checks the answer together with the handles still
// open. The decision is expected to disable the library when the driver is absent, the switch is
// on or the feature is supported. The tables hold one input each and are multiplied with one
// another in the first test.
const std::wstring kVelk = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Velk";
const std::wstring kAudio = kVelk + L"\\Audio";
const std::wstring kName = L"Orvane-Dynamic Audio Noise Supression";
const std::wstring kMaker = L"Quillon, Inc.";

// The three simulated worlds, installed for the test's lifetime.
class Machine {
 public:
  // The worlds are members, so they exist before this body installs their addresses and are
  // destroyed only after the destructor has uninstalled them.
  Machine() {
    platform::installRegistry(&registry);
    platform::installSoftwareDevices(&devices);
    platform::installFeatureSupport(&com);
  }
  // Uninstalling sets null instead of restoring what was there before, so only one Machine may be
  // alive at a time.
  ~Machine() {
    platform::installRegistry(nullptr);
    platform::installSoftwareDevices(nullptr);
    platform::installFeatureSupport(nullptr);
  }
  // Every key, set and component the decision took is given back.
  void ExpectNothingHeld() const {
    EXPECT_EQ(registry.openKeys(), 0u);
    EXPECT_EQ(devices.openSets(), 0u);
    EXPECT_EQ(com.liveComponents, 0);
  }

  RegistryWorld registry;
  SoftwareDeviceWorld devices;
  FeatureSupportWorld com;
};

// set prepares the registry for a case, and on is the answer the switch test should give for it.
// Only a plain string value that is exactly "true" counts as on; case, trailing blanks and type
// all matter.
struct Switch {
  const char* name;
  std::function<void(RegistryWorld&)> set;
  bool on;
};

const Switch kSwitches[] = {
    {"\"true\"", [](RegistryWorld& r) { r.setString(kAudio, L"FDANS_Disabled", L"true"); }, true},
    {"\"True\"", [](RegistryWorld& r) { r.setString(kAudio, L"FDANS_Disabled", L"True"); }, false},
    {"\"1\"", [](RegistryWorld& r) { r.setString(kAudio, L"FDANS_Disabled", L"1"); }, false},
    {"\"true \"", [](RegistryWorld& r) { r.setString(kAudio, L"FDANS_Disabled", L"true "); }, false},
    {"no key below SOFTWARE", [](RegistryWorld& r) { r.createKey(L"HKEY_LOCAL_MACHINE\\SOFTWARE"); }, false},
    {"no Audio key", [](RegistryWorld& r) { r.createKey(kVelk); }, false},
    {"no value", [](RegistryWorld& r) { r.setString(kAudio, L"Other", L"true"); }, false},
    {"127 characters fit",
     [](RegistryWorld& r) { r.setString(kAudio, L"FDANS_Disabled", std::wstring(127, L'x')); }, false},
    {"longer than 127 characters",
     [](RegistryWorld& r) { r.setString(kAudio, L"FDANS_Disabled", L"true" + std::wstring(200, L' ')); }, false},
    {"REG_EXPAND_SZ \"true\"",
     [](RegistryWorld& r) { r.setString(kAudio, L"FDANS_Disabled", L"true", platform::kRegExpandSz); }, false},
    {"REG_DWORD 1", [](RegistryWorld& r) { r.setDword(kAudio, L"FDANS_Disabled", 1); }, false},
    {"Orvane key does not open",
     [](RegistryWorld& r) {
       // The value itself would switch the library off. Only the refused open above it makes this
       // case count as off.
       r.setString(kAudio, L"FDANS_Disabled", L"true");
       r.failOpen(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane", platform::kErrorAccessDenied);
     },
     false},
};

// An empty code stands for a component that never writes its out parameter; the report then shows
// -1. printed tells whether the two report lines appear at all, which takes a component that could
// be created.
struct Feature {
  const char* name;
  platform::HResult create;
  std::optional<int32_t> code;
  bool supported;
  bool printed;
};

const Feature kFeatures[] = {
    {"code 1", platform::kSOk, 1, true, true},
    {"code 0", platform::kSOk, 0, false, true},
    {"code untouched", platform::kSOk, std::nullopt, false, true},
    {"component missing", platform::kClassNotRegistered, 1, false, false},
};

struct Driver {
  const char* name;
  std::function<void(SoftwareDeviceWorld&)> add;
  bool present;
};

const Driver kDrivers[] = {
    {"present", [](SoftwareDeviceWorld& d) { d.addDevice({kName, kMaker}); }, true},
    {"absent", [](SoftwareDeviceWorld&) {}, false},
};

// 2 drivers, 12 switches and 4 features give 96 cases, numbered 0 to 95 in the trace.
TEST(DisableDecision, EveryCombination) {
  int index = 0;
  for (const Driver& driver : kDrivers) {
    for (const Switch& sw : kSwitches) {
      for (const Feature& feature : kFeatures) {
        SCOPED_TRACE(testing::Message() << "case " << index++ << ": driver " << driver.name << ", switch "
                                        << sw.name << ", feature " << feature.name);
        // Created inside the innermost loop so that registry values, devices and recorded calls
        // start empty for every combination.
        Machine m;
        driver.add(m.devices);
        sw.set(m.registry);
        m.com.createResult = feature.create;
        m.com.supportCode = feature.code;

        // Capturing starts after the set-up, so the text compared below is what the decision alone
        // printed.
        testing::internal::CaptureStdout();
        const bool disabled = checkIfSILshouldBeDisabled();
        const std::string out = testing::internal::GetCapturedStdout();

        // The library stays enabled only with the driver present, one of the 11 switches that are
        // off and one of the 3 unsupported features: 33 of the 96 cases.
        EXPECT_EQ(disabled, !driver.present || sw.on || feature.supported);
        // The feature query always runs first and prints its two lines.
        const std::string report = std::string("QueryFeatureSupport(pwszDeviceId=") +
                                   "{0.0.1.00000000}.{5f1c1e3a-0000-4000-8000-000000000001}, nFeatureId=1)\n" +
                                   "=> return 0, support code = " +
                                   std::to_string(feature.code.value_or(-1)) +
                                   " (1 means support, 0 means not support)\n";
        EXPECT_EQ(out, feature.printed ? report : "");
        m.ExpectNothingHeld();
        // Checked in every combination, so the decision has to ask for the device set even when
        // the feature or the switch has already settled the answer.
        EXPECT_EQ(m.devices.lastFlags(), platform::kDigcfPresent);
        EXPECT_TRUE(m.devices.lastClassWasSoftwareComponent());
      }
    }
  }
}

TEST(DisableDecision, SwitchKeysOpenedOneLevelAtATime) {
  Machine m;
  m.registry.setString(kAudio, L"FDANS_Disabled", L"true");
  EXPECT_TRUE(IsDisableSwitchOn());
  // Three opens are expected, ending at Velk. Audio is not among them, so it has to be reached as
  // a subkey of the value read and not through a key of its own.
  EXPECT_EQ(m.registry.openedPaths(), (std::vector<std::wstring>{L"HKEY_LOCAL_MACHINE\\SOFTWARE",
                                                                 L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane", kVelk}));
  EXPECT_EQ(m.registry.openKeys(), 0u);

  // A value that cannot be read counts as off; the keys are still closed.
  m.registry.failGetValue(kAudio, L"FDANS_Disabled", platform::kErrorMoreData);
  EXPECT_FALSE(IsDisableSwitchOn());
  EXPECT_EQ(m.registry.openKeys(), 0u);
}

TEST(DisableDecision, DriverComponentMatchesExactly) {
  struct Case {
    const char* name;
    std::vector<SimSoftwareDevice> devices;
    bool failSet;
    bool present;
  };
  // Each of these variants has the right name and manufacturer and differs in one field, so that
  // field alone must cause the rejection.
  SimSoftwareDevice notPresent{kName, kMaker};
  notPresent.present = false;
  SimSoftwareDevice otherClass{kName, kMaker};
  otherClass.classGuid = {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
  SimSoftwareDevice unreadable{kName, kMaker};
  unreadable.propertyError = 13;
  // Name and manufacturer must both match in full: one blank more or one full stop less is a miss.
  // The case with other devices first includes one that has neither property, which the search has
  // to pass over without stopping.
  const Case cases[] = {
      {"exact", {{kName, kMaker}}, false, true},
      {"after other devices", {{L"Other", L"Someone"}, {std::nullopt, std::nullopt}, {kName, kMaker}}, false, true},
      {"other manufacturer", {{kName, L"Quillon, Inc"}}, false, false},
      {"manufacturer case", {{kName, L"quillon, inc."}}, false, false},
      {"name longer", {{kName + L" ", kMaker}}, false, false},
      {"name missing", {{std::nullopt, kMaker}}, false, false},
      {"manufacturer missing", {{kName, std::nullopt}}, false, false},
      {"not present", {notPresent}, false, false},
      {"another class", {otherClass}, false, false},
      {"properties unreadable", {unreadable}, false, false},
      {"set unavailable", {{kName, kMaker}}, true, false},
      {"no devices", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    for (const SimSoftwareDevice& d : c.devices) m.devices.addDevice(d);
    m.devices.failGetClassDevs(c.failSet);
    EXPECT_EQ(IsSuppressionDriverPresent(), c.present);
    // Holds after a match as well, so leaving the search early must still close the set.
    EXPECT_EQ(m.devices.openSets(), 0u);
  }
}

}  // namespace
