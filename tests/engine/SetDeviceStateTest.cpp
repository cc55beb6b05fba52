// Selecting an endpoint together with its path's switch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "EngineFixture.h"
#include "SILonnxLib.h"

namespace {

using platform::DataFlow;

// Two microphones let a test replace a selection within one direction, and the single speaker
// shows whether the other direction is left alone.
class DeviceState : public EngineFixture {
 protected:
  // The endpoints, the configuration and the cleared disabled flag are in place before the start,
  // which must return 0 for the tests to make sense.
  void SetUp() override {
    EngineFixture::SetUp();
    addEndpoint(DataFlow::Capture, L"mic-1", L"Mic 1");
    addEndpoint(DataFlow::Capture, L"mic-2", L"Mic 2");
    addEndpoint(DataFlow::Render, L"spk-1", L"Speakers");
    writeConfig(kWorkingConfig);
    engine().disabled = false;
    ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  }
  // An empty pointer gives empty text, so a path without a selection can be compared like the
  // others.
  std::wstring selectedId(const std::shared_ptr<platform::Endpoint>& endpoint) {
    std::wstring id;
    if (endpoint) endpoint->getId(&id);
    return id;
  }
  // The call's result and what it printed.
  int call(const wchar_t* id, bool enable, std::string* printed) {
    testing::internal::CaptureStdout();
    const int result = SetAudioNoiseSupressionState(id, enable);
    std::fflush(stdout);
    *printed = testing::internal::GetCapturedStdout();
    return result;
  }
};

// The result for an unknown identifier depends on what came before: 4 while neither path has an
// endpoint, 0 once one has. A 0 is therefore no proof that the identifier was found.
TEST_F(DeviceState, UnknownIdentifierChangesNothing) {
  std::string printed;
  EXPECT_EQ(call(L"nowhere", true, &printed), 4) << "no endpoint was ever selected";
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(engine().micOn || engine().spkrOn);
  EXPECT_EQ(call(L"mic-1", false, &printed), 0);
  EXPECT_EQ(call(L"nowhere", true, &printed), 0) << "a path has an endpoint now";
  EXPECT_FALSE(engine().micOn || engine().spkrOn);
  EXPECT_EQ(selectedId(engine().selectedCapture), L"mic-1");
}

TEST_F(DeviceState, SelectsAndSwitchesPerDirection) {
  CSILonnxLib& e = engine();
  std::string printed;
  EXPECT_EQ(call(L"mic-2", true, &printed), 0);
  // The path's thread starts and prints its own lines meanwhile.
  EXPECT_THAT(printed, testing::StartsWith("input: mic-2\n"));
  EXPECT_EQ(selectedId(e.selectedCapture), L"mic-2");
  EXPECT_TRUE(e.micOn);
  EXPECT_TRUE(e.micEndpointFound);
  // Lock(0) does not wait, so true means that switching on had already signalled the wake event.
  EXPECT_TRUE(e.micWakeEvent.Lock(0));
  EXPECT_FALSE(e.spkrOn || e.spkrEndpointFound || e.selectedRender);

  // Switching off still selects the endpoint and prints it; the flag affects the switch and the
  // wake, not the selection.
  EXPECT_EQ(call(L"spk-1", false, &printed), 0);
  EXPECT_THAT(printed, testing::HasSubstr("output: spk-1\n"));
  EXPECT_THAT(printed, testing::Not(testing::HasSubstr("input:")));
  EXPECT_EQ(selectedId(e.selectedRender), L"spk-1");
  EXPECT_FALSE(e.spkrOn);
  EXPECT_FALSE(e.spkrWakeEvent.Lock(0)) << "switching off wakes nothing";
  EXPECT_TRUE(e.micOn) << "the other direction keeps its switch";

  EXPECT_EQ(call(L"mic-1", false, &printed), 0);
  EXPECT_EQ(selectedId(e.selectedCapture), L"mic-1");
  EXPECT_FALSE(e.micOn);
  EXPECT_TRUE(e.micEndpointFound) << "the found flags stay set";

  // The identifier is compared whole.
  EXPECT_EQ(call(L"mic", true, &printed), 0);
  // "mic" is a prefix of mic-1 and "mic-1x" extends it. Both return 0 because a path has an
  // endpoint, so the unchanged switch is what shows that neither matched.
  EXPECT_EQ(call(L"mic-1x", true, &printed), 0);
  EXPECT_FALSE(e.micOn);
}

TEST_F(DeviceState, NotStartedOrNoIdentifier) {
  ASSERT_EQ(KillAudioNoiseSupressionProcess(), 0);
  std::string printed;
  EXPECT_EQ(call(L"mic-1", true, &printed), -2);
  EXPECT_FALSE(engine().micOn);
  // Started again so that the -1 below comes from the null identifier and not from the stopped
  // state, which gives -2.
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  EXPECT_EQ(call(nullptr, true, &printed), -1);
}

}  // namespace
