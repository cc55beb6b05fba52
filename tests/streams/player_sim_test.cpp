// The stream player on the simulated audio world: endpoint choice by name,
// the capture source table and the formats asked for, the retries, the
// packet remainder, render writes, direct mode into the virtual microphone,
// muted loopback, the virtual speaker's render passes, and the virtual
// devices' connection rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "FakeVirtualAudio.h"
#include "TraceCapture.h"
#include "WASAPIPlayer.h"
#include "platform/WideText.h"
#include "platform/sim/AudioWorld.h"

namespace {

using platform::DataFlow;
using platform::sim::AudioCall;
using platform::sim::AudioWorld;
using platform::sim::SimEndpoint;
using platform::sim::SimStream;

// The endpoints are registered under these names and the tests pass the same names to Open, so a
// player's choice by name can be checked against an endpoint id.
constexpr wchar_t kSpeakers[] = L"Desk Speakers";
constexpr wchar_t kMic[] = L"Headset Mic";

// Fields not set here keep the simulation's defaults. A test changes an endpoint by adding another
// with the same id: the later one takes effect, even for streams already open on it.
SimEndpoint Endpoint(const std::wstring& id, const std::wstring& name, DataFlow flow) {
  SimEndpoint e;
  e.id = id;
  e.friendlyName = name;
  e.flow = flow;
  return e;
}

// A ramp of frames (every channel the frame's index / 100000), so lost or
// repeated frames show.
std::vector<float> Ramp(size_t first, size_t frames, int channels) {
  // Ramp(0, 960, 2) gives 1920 values, frame 480 being 0.0048 in both channels. Expected and
  // received data come from the same division, so the tests can compare them for exact equality.
  std::vector<float> out;
  for (size_t i = first; i < first + frames; ++i)
    for (int c = 0; c < channels; ++c) out.push_back(static_cast<float>(i) / 100000.0f);
  return out;
}

// Each test gets a fresh world and a fresh virtual audio fake. Players are locals of the test
// body, so they are gone before TearDown takes the world away.
class PlayerSimTest : public ::testing::Test {
 protected:
  // One test calls this again for each row of its table, so it has to stay repeatable: adding the
  // two endpoints again puts healthy ones in place of altered ones, and the defaults are set back.
  void SetUp() override {
    world.addEndpoint(Endpoint(L"spk", kSpeakers, DataFlow::Render));
    world.addEndpoint(Endpoint(L"mic", kMic, DataFlow::Capture));
    world.setDefault(DataFlow::Render, L"spk");
    world.setDefault(DataFlow::Capture, L"mic");
    platform::installAudio(&world);
  }
  // The platform layer was given a plain pointer to a member of the fixture, so it has to be
  // cleared before the fixture is destroyed.
  void TearDown() override { platform::installAudio(nullptr); }

  AudioWorld world;
  // Set the script before the player's Open or Connect call that should see it. fake.reset() lets
  // one test run several scenarios, each with a log of its own.
  FakeVirtualAudio fake;
};

// Three kinds of capture name lead to three kinds of stream: a real microphone is recorded
// directly, the virtual speaker through loopback on its streaming endpoint, and "Speaker Loopback"
// through loopback on the default render endpoint.
TEST_F(PlayerSimTest, CaptureSourcesUseTheirEndpointFlagsAndProperties) {
  // The friendly name is longer than the capture name used below, so the player has to find this
  // endpoint without the two names being equal.
  SimEndpoint streaming =
      Endpoint(L"vspk", L"Orvane Virtual Speaker (Orvane Streaming Audio Device)", DataFlow::Render);
  world.addEndpoint(streaming);
  fake.script.addEndpoints = false;  // the streaming endpoint is already there
  // Only the microphone asks for speech and the raw option. Both loopback sources use the category
  // Other with no options, and of these two only the default speakers also get rate adjustment.
  struct Case {
    const wchar_t* captureName;
    const wchar_t* endpoint;
    uint32_t flags;
    uint32_t category;
    uint32_t options;
  } cases[] = {
      {kMic, L"mic", platform::kStreamFlagRateAdjust, platform::kAudioCategorySpeech,
       platform::kStreamOptionRaw},
      {L"Orvane Virtual Speaker", L"vspk", platform::kStreamFlagLoopback, platform::kAudioCategoryOther, 0},
      {L"Speaker Loopback", L"spk", platform::kStreamFlagLoopback | platform::kStreamFlagRateAdjust,
       platform::kAudioCategoryOther, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capture name " << platform::NarrowUtf8(c.captureName));
    WASAPIPlayer player;
    // The arguments are channels, bits, rate, whether to render, whether to capture, then the
    // capture and render names. The result 0 means success.
    ASSERT_EQ(player.Open(2, 16, 16000, false, true, c.captureName, L""), 0);
    // The result is held in a local vector because s below refers into it; back() is the stream
    // opened last.
    const std::vector<SimStream> streams = world.streams(c.endpoint);
    ASSERT_FALSE(streams.empty());
    const SimStream& s = streams.back();
    EXPECT_EQ(s.flags, c.flags);
    EXPECT_EQ(s.bufferDuration, 8000000);
    EXPECT_TRUE(s.propertiesSet);
    EXPECT_EQ(s.properties.category, c.category);
    EXPECT_EQ(s.properties.options, c.options);
    EXPECT_FALSE(s.hasSession);
    // The mix format (stereo float at 48000) with the requested rate.
    EXPECT_EQ(s.format.samplesPerSec, 16000u);
    // One frame is 2 channels of 4-byte floats, 8 bytes, so 16000 frames make 128000 bytes a
    // second. Changing the rate in the mix format means changing this field with it.
    EXPECT_EQ(s.format.avgBytesPerSec, 16000u * 8);
    EXPECT_TRUE(s.format.isFloat());
    // Open asked for 16 bits, but capture runs in the 32-bit float mix format. Callers have to
    // size their read buffers from these fields and not from what they asked for.
    EXPECT_EQ(player.captureBits, 32);
    EXPECT_EQ(player.captureChannels, 2);
    EXPECT_EQ(player.captureRate, 16000);
    EXPECT_TRUE(player.captureReady);
    // A loopback source's volume is the render endpoint's; only a named
    // capture endpoint has the volume the stream steers.
    EXPECT_EQ(static_cast<bool>(player.captureVolume), c.endpoint == std::wstring(L"mic"));
    EXPECT_EQ(static_cast<bool>(player.loopbackVolume), c.endpoint != std::wstring(L"mic"));
  }
}

// Rendering uses the 16-bit format the caller asked for, unlike capture, which keeps the
// endpoint's float format.
TEST_F(PlayerSimTest, RenderStreamIsStereo16BitInTheSessionAndRetriesWithoutFlags) {
  SimEndpoint speakers = Endpoint(L"spk", kSpeakers, DataFlow::Render);
  speakers.initializeResult = platform::kAudioUnsupportedFormat;
  // Only the first Initialize is refused. The player has to try again without the rate adjust
  // flag, and that second attempt makes the stream examined below.
  speakers.initializeFailures = 1;
  world.addEndpoint(speakers);
  WASAPIPlayer player;
  // Open prints the endpoints it finds and the one it chose. The output is captured to check both
  // lines, and each capture has to be ended before another can start.
  testing::internal::CaptureStdout();
  ASSERT_EQ(player.Open(2, 16, 32000, true, false, L"", kSpeakers), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, testing::HasSubstr("Using render device:\"Desk Speakers\"\n"));
  EXPECT_THAT(out, testing::HasSubstr("Endpoint 0: \"Desk Speakers\" default Render\n"));
  const std::vector<SimStream> streams = world.streams(L"spk");
  ASSERT_EQ(streams.size(), 1u);  // the first Initialize (rate adjust) failed
  const SimStream& s = streams[0];
  EXPECT_EQ(s.flags, 0u);
  EXPECT_FALSE(s.propertiesSet);
  EXPECT_TRUE(s.hasSession);
  EXPECT_EQ(s.session.data1, 0xF381EA5Bu);
  EXPECT_EQ(s.format.formatTag, platform::kWaveFormatExtensible);
  EXPECT_EQ(s.format.channels, 2);
  EXPECT_EQ(s.format.samplesPerSec, 32000u);
  // One frame is 2 channels of 2 bytes, the block alignment of 4 below, and 32000 frames of 4
  // bytes make 128000.
  EXPECT_EQ(s.format.avgBytesPerSec, 128000u);
  EXPECT_EQ(s.format.blockAlign, 4);
  EXPECT_EQ(s.format.bitsPerSample, 16);
  EXPECT_EQ(s.format.validBitsPerSample, 16);
  // Bits 0 and 1 are set, one speaker position for each of the two channels.
  EXPECT_EQ(s.format.channelMask, 3u);
  EXPECT_EQ(s.format.subFormat, platform::SubFormat::Pcm);
  EXPECT_EQ(player.GetFrameBytes(), 4u);
}

// The second attempt drops only the raw option and keeps the speech category. The refused attempt
// leaves no stream behind, hence the count of one.
TEST_F(PlayerSimTest, CaptureRetriesWithoutTheRawOption) {
  SimEndpoint mic = Endpoint(L"mic", kMic, DataFlow::Capture);
  mic.initializeResult = platform::kAudioInvalidArg;
  mic.initializeFailures = 1;
  world.addEndpoint(mic);
  WASAPIPlayer player;
  ASSERT_EQ(player.Open(2, 16, 16000, false, true, kMic, L""), 0);
  const std::vector<SimStream> streams = world.streams(L"mic");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].properties.options, platform::kStreamOptionNone);
  EXPECT_EQ(streams[0].properties.category, platform::kAudioCategorySpeech);
}

// A render name that matches nothing fails the Open with 4, while a capture name that matches
// nothing still succeeds and leaves a player that reads no data. The default render endpoint is
// needed even when only capture is wanted.
TEST_F(PlayerSimTest, OpenResultsForMissingEndpointsAndFailingStreams) {
  struct Case {
    const char* what;
    const wchar_t* captureName;
    const wchar_t* renderName;
    bool wantRender;
    // Breaks the world for one row. It is a plain function pointer, so the lambdas cannot capture
    // and work only on the world they are given.
    void (*arrange)(AudioWorld&);
    int32_t result;
  } cases[] = {
      {"render name matching nothing", L"", L"No Such Speaker", true, [](AudioWorld&) {}, 4},
      {"capture name matching nothing", L"No Such Mic", L"", false, [](AudioWorld&) {}, 0},
      {"no default render endpoint", kMic, L"", false,
       [](AudioWorld& w) { w.setDefault(DataFlow::Render, L""); }, 4},
      {"no enumerator", kMic, L"", false,
       [](AudioWorld& w) { w.failCreateEnumerator(platform::kAudioNoInterface); }, 4},
      {"capture mix format failing", kMic, L"", false,
       [](AudioWorld& w) {
         SimEndpoint m = Endpoint(L"mic", kMic, DataFlow::Capture);
         m.mixFormatResult = platform::kAudioDeviceInvalidated;
         w.addEndpoint(m);
       },
       4},
      {"capture never initialising", kMic, L"", false,
       [](AudioWorld& w) {
         SimEndpoint m = Endpoint(L"mic", kMic, DataFlow::Capture);
         m.initializeResult = platform::kAudioDeviceInvalidated;
         // A negative count makes every attempt fail, so the player's retry cannot rescue the
         // Open.
         m.initializeFailures = -1;
         w.addEndpoint(m);
       },
       4},
      {"render service failing", L"", kSpeakers, true,
       [](AudioWorld& w) {
         SimEndpoint s = Endpoint(L"spk", kSpeakers, DataFlow::Render);
         s.serviceResult = platform::kAudioServiceNotRunning;
         w.addEndpoint(s);
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes what the previous row did to the endpoints and defaults; without it one row's failure
    // would leak into the next.
    SetUp();
    // SetUp does not touch the enumerator's failure, so it is cleared separately, before the row's
    // own arrangement.
    world.failCreateEnumerator(platform::kAudioOk);
    c.arrange(world);
    WASAPIPlayer player;
    testing::internal::CaptureStdout();
    EXPECT_EQ(player.Open(2, 16, 16000, c.wantRender, true, c.captureName, c.renderName), c.result);
    testing::internal::GetCapturedStdout();
    // Only the unmatched capture name gets here. Reading has to return 0 bytes, not an error,
    // because the player counts as ready.
    if (c.result == 0) {
      uint8_t buffer[64];
      EXPECT_EQ(player.ReadSamples(buffer, sizeof buffer), 0);  // ready, but no stream
      EXPECT_TRUE(player.captureReady);
    }
  }
}

// The unread part of a packet has to survive between reads, in order and without repeats.
TEST_F(PlayerSimTest, APacketLargerThanTheRoomIsDeliveredWhole) {
  SimEndpoint mic = Endpoint(L"mic", kMic, DataFlow::Capture);
  mic.packetFrames = 480;
  world.addEndpoint(mic);
  WASAPIPlayer player;
  ASSERT_EQ(player.Open(2, 16, 16000, false, true, kMic, L""), 0);
  // 960 frames at 480 to a packet make two packets.
  world.pushCapture(L"mic", Ramp(0, 960, 2));
  // Room for 160 frames: the first packet of 480 comes in three parts, the
  // second packet follows; nothing is dropped.
  std::vector<float> got;
  // 160 stereo float frames, 1280 bytes. Six reads of 160 frames take exactly the 960 that were
  // pushed.
  float buffer[160 * 2];
  for (int call = 0; call < 6; ++call) {
    const int32_t n = player.ReadSamples(reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
    ASSERT_EQ(n, static_cast<int32_t>(sizeof buffer)) << "call " << call;
    got.insert(got.end(), buffer, buffer + 320);
  }
  EXPECT_EQ(got, Ramp(0, 960, 2));
  // With both packets used up, a read returns 0 at once instead of repeating old data.
  EXPECT_EQ(player.ReadSamples(reinterpret_cast<uint8_t*>(buffer), sizeof buffer), 0);
  // Two packets of 480 frames, each taken three times for 160 frames.
  EXPECT_EQ(world.calls(AudioCall::SubmitCapturePacket), 6);  // a kept packet is taken again
}

// A write may be partial: the return value is the number of bytes taken, and the caller has to
// deal with the rest.
TEST_F(PlayerSimTest, RenderWritesTakeWhatTheBufferHolds) {
  SimEndpoint speakers = Endpoint(L"spk", kSpeakers, DataFlow::Render);
  speakers.bufferFrames = 100;
  world.addEndpoint(speakers);
  WASAPIPlayer player;
  ASSERT_EQ(player.Open(2, 16, 16000, true, false, L"", kSpeakers), 0);
  // 500 samples are 250 stereo frames, 1000 bytes. The endpoint's buffer has room for 100 frames
  // of 4 bytes, so the first write takes 400.
  std::vector<int16_t> frames(500);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(i * 10);
  EXPECT_EQ(player.WriteSamples(reinterpret_cast<uint8_t*>(frames.data()), 1000, false), 400);
  EXPECT_TRUE(player.renderStarted);
  EXPECT_EQ(world.renderedFrames(L"spk"), 100u);
  // Index 2 is the first channel of the second frame. Its sample is 2 * 10 = 20, scaled by 32768.
  EXPECT_FLOAT_EQ(world.rendered(L"spk")[2], 20.0f / 32768.0f);
  // The 100 frames written before no longer fill the buffer, so these 10 frames are taken whole.
  // The last argument asks for silence.
  EXPECT_EQ(player.WriteSamples(reinterpret_cast<uint8_t*>(frames.data()), 40, true), 40);
  const std::vector<float> rendered = world.rendered(L"spk");
  // The last of the 20 samples passed in is 190, so a zero here shows that the data was replaced
  // and not played.
  EXPECT_EQ(rendered.back(), 0.0f);  // silent
  // A stalled device takes nothing.
  speakers.renderStalled = true;
  world.addEndpoint(speakers);
  EXPECT_EQ(player.WriteSamples(reinterpret_cast<uint8_t*>(frames.data()), 40, false), 0);
}

// In direct mode WriteSamples submits the block to the virtual microphone's device instead of a
// render stream, and the device's answer decides between retry, reset and done.
TEST_F(PlayerSimTest, DirectModeHandsBlocksToTheVirtualMicrophone) {
  struct Case {
    // The fake gives these answers in turn, one per submit; with none left, the submit succeeds.
    // An answer of 25 is tried again, up to five submits in all, and 15 causes a reset and a
    // result of 0.
    std::deque<int32_t> answers;
    int32_t written;
    int submits;
    int resets;
    // Bytes the fake really accepted. This can be 0 while written is 400: a block given up after
    // the fifth attempt is still reported as written, so the caller does not send it again.
    size_t submittedBytes;
  } cases[] = {
      {{}, 400, 1, 0, 400},
      {{25, 25, 0}, 400, 3, 0, 400},
      {{25, 25, 25, 25, 25, 25}, 400, 5, 0, 0},  // taken after five answers of 25
      {{15}, 0, 1, 1, 0},                        // reset
      {{1}, 400, 1, 0, 0},                       // any other answer counts as taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "answers " << c.answers.size());
    fake.reset();
    FakeVirtualAudio& local = fake;
    local.script.submitAnswers = c.answers;
    {
      // The player lives in an inner block so that its destructor has run before the releases are
      // counted below.
      WASAPIPlayer player;
      testing::internal::CaptureStdout();
      ASSERT_EQ(player.Open(2, 16, 16000, true, false, L"", L"Orvane Virtual Microphone"), 0);
      testing::internal::GetCapturedStdout();
      ASSERT_TRUE(player.virtualMicDirect);
      std::vector<uint8_t> block(400, 7);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(player.WriteSamples(block.data(), 400, false), c.written);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // Even the row with five attempts has to return within a second, since the retries hold up
      // the caller.
      EXPECT_LT(ms.count(), 1000);
      const FakeVirtualAudioLog log = local.log();
      EXPECT_EQ(log.submits, c.submits);
      EXPECT_EQ(log.resets, c.resets);
      EXPECT_EQ(log.submitted.size(), c.submittedBytes);
      // The device was set to 2, given the format, and set to 1 again.
      EXPECT_THAT(log.micStatus, testing::ElementsAre(1u, 2u, 1u));
      ASSERT_EQ(log.micFormats.size(), 1u);
      EXPECT_EQ(log.micFormats[0].rate, 16000u);
      EXPECT_EQ(log.micFormats[0].channels, 2u);
      EXPECT_EQ(log.micFormats[0].bytesPerSample, 2u);
    }
    // The player owns both the device and the manager, and gives each back exactly once.
    EXPECT_EQ(local.log().deviceReleases, 1);
    EXPECT_EQ(local.log().managerReleases, 1);
  }
}

// The loopback player is opened before anything is rendered, so that its stream is there to record
// the tone.
TEST_F(PlayerSimTest, MutedLoopbackSourceGivesZeroedBlocksOfTheNormalLength) {
  SimEndpoint speakers = Endpoint(L"spk", kSpeakers, DataFlow::Render);
  speakers.muted = true;
  world.addEndpoint(speakers);
  WASAPIPlayer loop;
  ASSERT_EQ(loop.Open(2, 16, 16000, false, true, L"Speaker Loopback", L""), 0);
  WASAPIPlayer out;
  ASSERT_EQ(out.Open(2, 16, 16000, true, false, L"", kSpeakers), 0);
  // 320 frames of 4 bytes, 1280 bytes. A loopback read of 1280 bytes takes only 160 frames,
  // because a float frame has 8 bytes, so the tone lasts for two reads.
  std::vector<int16_t> tone(320 * 2, 12000);
  ASSERT_EQ(out.WriteSamples(reinterpret_cast<uint8_t*>(tone.data()), 1280, false), 1280);
  // Filled with ones, so the zeros below must have been written by the read.
  std::vector<float> got(160 * 2, 1.0f);
  EXPECT_EQ(loop.ReadSamples(reinterpret_cast<uint8_t*>(got.data()), 1280), 1280);
  EXPECT_EQ(got, std::vector<float>(320, 0.0f));
  // Unmuted, the same source gives what was rendered.
  speakers.muted = false;
  world.addEndpoint(speakers);
  // This half of the tone was also rendered while the endpoint was muted, yet it is heard now:
  // what counts is the mute state when the block is read.
  EXPECT_EQ(loop.ReadSamples(reinterpret_cast<uint8_t*>(got.data()), 1280), 1280);
  EXPECT_FLOAT_EQ(got[0], 12000.0f / 32768.0f);
}

// A missing streaming endpoint delays Open but does not fail it: rendering to the real speakers
// still works, only the capture side stays empty. The waiting is real time, so this test runs for
// at least six seconds.
TEST_F(PlayerSimTest, VirtualSpeakerWaitsSixPassesForItsStreamingEndpoint) {
  fake.script.addEndpoints = false;  // the streaming endpoint never appears
  WASAPIPlayer player;
  // The world counts calls from the start of the test, so each Open is measured as a difference.
  const int before = world.calls(AudioCall::EnumAudioEndpoints);
  const auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  EXPECT_EQ(player.Open(2, 16, 16000, true, true, L"Orvane Virtual Speaker", kSpeakers), 0);
  testing::internal::GetCapturedStdout();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(world.calls(AudioCall::EnumAudioEndpoints) - before,
            6 + 1);  // six render passes, one capture pass
  EXPECT_GE(ms, 6000);
  EXPECT_TRUE(player.virtualSpeakerActive);
  EXPECT_FALSE(player.captureService);  // no capture endpoint bears that name
  EXPECT_TRUE(player.renderService);

  // With the device appearing, one pass finds it and its loopback is recorded.
  fake.script.addEndpoints = true;
  WASAPIPlayer found;
  const int again = world.calls(AudioCall::EnumAudioEndpoints);
  testing::internal::CaptureStdout();
  EXPECT_EQ(found.Open(2, 16, 16000, true, true, L"Orvane Virtual Speaker", kSpeakers), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(world.calls(AudioCall::EnumAudioEndpoints) - again, 1 + 1);
  ASSERT_TRUE(found.streamingRenderEndpoint);
  EXPECT_TRUE(found.captureService);
  // This endpoint was added by the fake and not by the test, so its id has to be asked from the
  // world.
  const std::wstring speakerId = world.virtualDeviceId(platform::VirtualDeviceKind::Speaker);
  ASSERT_FALSE(world.streams(speakerId).empty());
  EXPECT_TRUE(world.streams(speakerId).back().loopback);
}

// Open may be called again on a running player. Only a change of rate makes new streams; a
// different bit width, or leaving out one direction, changes nothing.
TEST_F(PlayerSimTest, AStreamReopensWhenTheRateChangesAndKeepsItsFormatOtherwise) {
  WASAPIPlayer player;
  ASSERT_EQ(player.Open(2, 16, 16000, true, true, kMic, kSpeakers), 0);
  EXPECT_EQ(player.captureBits, 32);  // the float mix format
  // Same rate: both streams are kept, and so is the format they run in,
  // whatever width this Open asks for.
  ASSERT_EQ(player.Open(2, 32, 16000, true, true, kMic, kSpeakers), 0);
  // Leaving out rendering does not close the render stream: the frame size is still 4 bytes, 2
  // channels of 16 bits, from the first Open.
  ASSERT_EQ(player.Open(2, 16, 16000, false, true, kMic, L""), 0);
  EXPECT_EQ(world.streams(L"mic").size(), 1u);
  EXPECT_EQ(world.streams(L"spk").size(), 1u);
  EXPECT_EQ(player.captureBits, 32);
  EXPECT_EQ(player.GetFrameBytes(), 4u);
  ASSERT_EQ(player.Open(2, 16, 32000, true, true, kMic, kSpeakers), 0);
  // The world keeps replaced streams in its list, so a reopen shows as a second entry and the
  // current stream is the last.
  ASSERT_EQ(world.streams(L"mic").size(), 2u);
  EXPECT_EQ(world.streams(L"mic").back().format.samplesPerSec, 32000u);
  ASSERT_EQ(world.streams(L"spk").size(), 2u);
  EXPECT_EQ(world.streams(L"spk").back().format.samplesPerSec, 32000u);
  EXPECT_EQ(player.captureRate, 32000);
}

// Each block has a player of its own, destroyed before the next block resets the fake, so its
// releases cannot appear in the next log.
TEST_F(PlayerSimTest, VirtualDeviceConnectionRules) {
  {
    SCOPED_TRACE("connecting twice creates one manager");
    WASAPIPlayer player;
    EXPECT_EQ(player.ConnectVirtualMicrophone(), 0);
    EXPECT_EQ(player.ConnectVirtualMicrophone(), 0);
    EXPECT_EQ(fake.log().creates, 1);
    // The second connect makes no new manager, but the status is sent to the device again.
    EXPECT_THAT(fake.log().micStatus, testing::ElementsAre(1u, 1u));
    EXPECT_TRUE(player.virtualMicConnected);
    EXPECT_EQ(player.DisconnectVirtualMicrophone(), 0);
    EXPECT_THAT(fake.log().micStatus, testing::ElementsAre(1u, 1u, 2u));
  }
  {
    SCOPED_TRACE("a failing open that still gives a device");
    fake.reset();
    FakeVirtualAudio& local = fake;
    local.script.openResult = zel::ZEL_ERROR_FAILED;
    WASAPIPlayer player;
    EXPECT_EQ(player.ConnectVirtualMicrophone(), zel::ZEL_ERROR_FAILED);
    EXPECT_THAT(local.log().micStatus, testing::ElementsAre(1u));  // set to 1 anyway
    // The device's error is passed on and the connected flag stays false, even though the
    // microphone was sent its status.
    EXPECT_FALSE(player.virtualMicConnected);
    EXPECT_EQ(player.ConnectVirtualSpeaker(), zel::ZEL_ERROR_FAILED);
    EXPECT_TRUE(local.log().speakerStatus.empty());  // the speaker is not
    EXPECT_FALSE(player.virtualSpeakerConnected);
  }
  {
    SCOPED_TRACE("a microphone that does not come up: no direct mode");
    fake.reset();
    FakeVirtualAudio& local = fake;
    // Setting the status succeeds, but the device still reports itself disconnected. Connect then
    // returns 0 with the flag false, so the result alone does not show that the microphone is
    // usable.
    local.script.statusAfterConnect = zel::ZEL_VAS_DISCONNECTED;
    WASAPIPlayer player;
    EXPECT_EQ(player.ConnectVirtualMicrophone(), 0);
    EXPECT_FALSE(player.virtualMicConnected);
    testing::internal::CaptureStdout();
    EXPECT_EQ(player.Open(2, 16, 16000, true, false, L"", L"Orvane Virtual Microphone"), 4);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(player.virtualMicDirect);
  }
  {
    SCOPED_TRACE("a runtime without the virtual audio manager");
    fake.reset();
    FakeVirtualAudio& local = fake;
    // The runtime lacks the function that creates the manager, so both connects fail before any
    // creation is attempted.
    local.script.exportCreate = false;
    WASAPIPlayer player;
    EXPECT_EQ(player.ConnectVirtualMicrophone(), zel::ZEL_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(player.ConnectVirtualSpeaker(), zel::ZEL_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(local.log().creates, 0);
  }
  {
    SCOPED_TRACE("a manager that cannot be made");
    fake.reset();
    FakeVirtualAudio& local = fake;
    local.script.createResult = zel::ZEL_ERROR_NOT_AVAILABLE;
    WASAPIPlayer player;
    EXPECT_EQ(player.ConnectVirtualSpeaker(), zel::ZEL_ERROR_NOT_AVAILABLE);
    // After the failed creation the device pointer has to stay null.
    EXPECT_EQ(player.speakerDevice, nullptr);
  }
}

TEST_F(PlayerSimTest, DisconnectionsReportOnlyTheirFailures) {
  // Declared before the players, so it also records what they trace while being destroyed.
  TraceCapture trace;
  {
    WASAPIPlayer never;
    // Disconnecting without a connection gives 1 for the microphone but 0 for the speaker, and
    // neither is traced as an error.
    EXPECT_EQ(never.DisconnectVirtualMicrophone(), 1);
    EXPECT_EQ(never.DisconnectVirtualSpeaker(), 0);
  }
  EXPECT_TRUE(trace.lines().empty());
  fake.script.disconnectResult = zel::ZEL_ERROR_FAILED;
  WASAPIPlayer player;
  ASSERT_EQ(player.ConnectVirtualMicrophone(), 0);
  ASSERT_EQ(player.ConnectVirtualSpeaker(), 0);
  EXPECT_EQ(player.DisconnectVirtualMicrophone(), zel::ZEL_ERROR_FAILED);
  // A failed disconnect leaves the flag set, since the device has not confirmed that it is off.
  EXPECT_TRUE(player.virtualMicConnected);
  EXPECT_EQ(player.DisconnectVirtualSpeaker(), zel::ZEL_ERROR_FAILED);
  const std::vector<TraceRecord> records = trace.records();
  ASSERT_EQ(records.size(), 2u);
  for (const TraceRecord& r : records) {
    EXPECT_EQ(r.scope, L"SIL-onnx-WASAPIPlayer");
    EXPECT_EQ(r.text, L"ZEL_ERROR 1 : operation failed: SetStatus(zel::ZEL_VAS_DISCONNECTED) failed");
  }
  EXPECT_EQ(records[1].unit, L"WASAPIPlayer.cpp");
  // This is the source line of the speaker's failing call. Adding or removing lines above it in
  // WASAPIPlayer.cpp changes the number expected here.
  EXPECT_EQ(records[1].line, 197);
  // Set back while the player is still alive, since it is destroyed only when the test returns.
  fake.script.disconnectResult = zel::ZEL_OK;
}

}  // namespace
