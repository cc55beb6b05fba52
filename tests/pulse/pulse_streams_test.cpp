// Audio streams and endpoint volumes of the Linux backend against a private
// PulseAudio server: a test microphone (a null sink whose monitor is
// remapped as a source) fed by paplay, and a speaker (a null sink) recorded
// in loopback.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "PrivatePulseServer.h"
#include "PulseTestStreams.h"
#include "ThreadPriority.h"
#include "ToneAnalysis.h"
#include "platform/Audio.h"

namespace {

using platform::AudioResult;
using platform::DataFlow;
using siltest::CaptureStream;
using siltest::kLevelToleranceDb;
using siltest::kPhaseTolerance;
using siltest::kSampleTolerance;
using siltest::kToneAmplitude;
using siltest::kToneHz;
using siltest::kToneLevelDb;

constexpr uint32_t kRate = 16000;  // what the processing paths ask for
constexpr uint32_t kPlayerBufferMs = 800;

const std::wstring kMic = L"sil_test_mic";
const std::wstring kSpeaker = L"sil_test_speaker";

// A render client as the stream player opens one: 16-bit stereo PCM.
struct RenderStream {
  platform::AudioClientRef client;
  platform::RenderClientRef render;
  uint32_t bufferFrames = 0;
};

platform::WaveFormat Pcm16Stereo(uint32_t rate) {
  platform::WaveFormat f;
  f.formatTag = platform::kWaveFormatExtensible;
  f.channels = 2;
  f.samplesPerSec = rate;
  f.avgBytesPerSec = rate * 4;
  f.blockAlign = 4;
  f.bitsPerSample = 16;
  f.cbSize = platform::kExtensibleSize;
  f.validBitsPerSample = 16;
  f.channelMask = platform::kChannelMaskStereo;
  f.subFormat = platform::SubFormat::Pcm;
  return f;
}

AudioResult OpenRender(const platform::EndpointRef& endpoint, RenderStream* out) {
  *out = RenderStream{};
  if (endpoint == nullptr) return platform::kAudioNotFound;
  AudioResult r = endpoint->activateAudioClient(&out->client);
  if (platform::AudioFailed(r)) return r;
  r = out->client->initialize(platform::ShareMode::Shared, platform::kStreamFlagRateAdjust,
                              int64_t{kPlayerBufferMs} * 10000, 0, Pcm16Stereo(kRate), nullptr);
  if (platform::AudioFailed(r)) return r;
  r = out->client->getRenderClient(&out->render);
  if (platform::AudioFailed(r)) return r;
  return out->client->getBufferSize(&out->bufferFrames);
}

// Queues mono samples as 16-bit stereo frames; the result of the packet calls.
AudioResult Render(RenderStream& s, const float* mono, uint32_t frames) {
  uint8_t* data = nullptr;
  AudioResult r = s.render->getBuffer(frames, &data);
  if (platform::AudioFailed(r)) return r;
  auto* out = reinterpret_cast<int16_t*>(data);
  for (uint32_t i = 0; i < frames; ++i)
    out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(std::lround(mono[i] * 32767));
  return s.render->releaseBuffer(frames, 0);
}

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The test microphone (a remap source of a null sink's monitor, fed by
// paplay) and the test speaker; what failed to load, or empty.
std::string LoadTestDevices(const siltest::PrivatePulseServer& server) {
  if (server.loadModule("module-null-sink", {"sink_name=sil_test_mic_feed", "rate=48000", "channels=2"}) < 0)
    return "mic feed";
  if (server.loadModule("module-remap-source",
                        {"master=sil_test_mic_feed.monitor", "source_name=" + Narrow(kMic),
                         "source_properties=\"device.description='Test Microphone'\""}) < 0)
    return "mic";
  if (server.loadModule("module-null-sink", {"sink_name=" + Narrow(kSpeaker), "rate=48000", "channels=2",
                                             "sink_properties=\"device.description='Test Speaker'\""}) < 0)
    return "speaker";
  return "";
}

// One PulseAudio server for the tests of the calls themselves.
class PulseStreams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new siltest::PrivatePulseServer();
    if (!server_->running()) return;
    env_ = new siltest::ScopedPulseServer(server_->serverAddress());
    setupError_ = LoadTestDevices(*server_);
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->running()) << "private PulseAudio server: " << server_->startError();
    ASSERT_TRUE(setupError_.empty()) << "test devices could not be set up: " << setupError_;
  }

  static siltest::PrivatePulseServer* server_;
  static siltest::ScopedPulseServer* env_;
  static std::string setupError_;
};

siltest::PrivatePulseServer* PulseStreams::server_ = nullptr;
siltest::ScopedPulseServer* PulseStreams::env_ = nullptr;
std::string PulseStreams::setupError_;

// The audio itself, on each server a desktop runs: PulseAudio and PipeWire's
// pulse server.
class ServerStreams : public ::testing::TestWithParam<siltest::ServerKind> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<siltest::PrivatePulseServer>(GetParam());
    ASSERT_TRUE(server_->running()) << siltest::ServerKindName(GetParam()) << ": " << server_->startError();
    env_ = std::make_unique<siltest::ScopedPulseServer>(server_->serverAddress());
    const std::string error = LoadTestDevices(*server_);
    ASSERT_TRUE(error.empty()) << "test devices could not be set up: " << error;
  }

  std::unique_ptr<siltest::PrivatePulseServer> server_;
  std::unique_ptr<siltest::ScopedPulseServer> env_;
};

// 10 s of a 1 kHz tone played with paplay into the test microphone arrive
// through a capture stream at the player's rate at their level, every
// sample once.
TEST_P(ServerStreams, ToneIsCapturedAtItsLevelWithEverySampleOnce) {
  CaptureStream mic;
  ASSERT_EQ(siltest::OpenCapture(siltest::FindEndpoint(DataFlow::Capture, kMic),
                                 platform::kStreamFlagRateAdjust, kRate, kPlayerBufferMs, &mic),
            platform::kAudioOk);
  const std::string tone = server_->dir() + "/tone.raw";
  ASSERT_TRUE(siltest::WriteRawFloats(tone, siltest::Tone(kToneAmplitude, kToneHz, 48000, 48000 * 21 / 2)));
  ASSERT_EQ(mic.client->start(), platform::kAudioOk);
  const pid_t paplay = server_->playRaw(tone, 48000, "sil_test_mic_feed");
  ASSERT_GT(paplay, 0);
  std::vector<float> got;
  uint32_t flags = 0;
  siltest::ReadFrames(mic, &got, kRate * 12, 25000, &flags);
  siltest::StopProcess(paplay);

  const siltest::ToneMeasure m = siltest::MeasureTone(got, kToneHz, kRate, 0.1 * kToneAmplitude, kRate / 20,
                                                      kRate * 10, kRate / 100, kSampleTolerance);
  ASSERT_TRUE(m.found) << "no 10 s of tone in " << got.size() << " frames";
  std::printf(
      "%s: capture of paplay's tone: level %.3f dB (expected %.3f), worst phase error %.5f rad, "
      "worst sample error %.5f of the amplitude, %zu of %zu blocks of 10 ms off\n",
      siltest::ServerKindName(GetParam()), m.levelDb, kToneLevelDb, m.worstPhaseError, m.worstSampleError,
      m.blocksOff, m.blocks);
  EXPECT_NEAR(m.levelDb, kToneLevelDb, kLevelToleranceDb);
  EXPECT_LT(m.worstPhaseError, kPhaseTolerance);
  EXPECT_LE(m.blocksOff, siltest::ToneBlocksOffAllowed(GetParam()))
      << m.blocksOff << " of " << m.blocks << " blocks off";
  EXPECT_EQ(flags & platform::kBufferFlagDataDiscontinuity, 0u);
}

// What a render client queues in 100 ms chunks, paced as the processing
// paths pace them after their 100 ms of pre-roll, comes back whole through
// a loopback client on the same sink; and a lone burst gives the latency of
// the two streams together.
TEST_P(ServerStreams, RenderedChunksComeBackWholeThroughLoopback) {
  const platform::EndpointRef speaker = siltest::FindEndpoint(DataFlow::Render, kSpeaker);
  CaptureStream loop;
  ASSERT_EQ(siltest::OpenCapture(speaker, platform::kStreamFlagLoopback, kRate, kPlayerBufferMs, &loop),
            platform::kAudioOk);
  RenderStream out;
  ASSERT_EQ(OpenRender(speaker, &out), platform::kAudioOk);
  ASSERT_GE(out.bufferFrames, kRate * kPlayerBufferMs / 1000);
  ASSERT_EQ(loop.client->start(), platform::kAudioOk);
  ASSERT_EQ(out.client->start(), platform::kAudioOk);

  // Latency: one burst into a silent, running pair of streams.
  std::vector<float> drained;
  siltest::ReadFrames(loop, &drained, kRate / 5, 2000);  // settle
  const std::vector<float> burst = siltest::Tone(kToneAmplitude, kToneHz, kRate, kRate / 10);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(Render(out, burst.data(), kRate / 10), platform::kAudioOk);
  double latencyMs = -1;
  const auto deadline = sent + std::chrono::seconds(3);
  while (latencyMs < 0 && std::chrono::steady_clock::now() < deadline) {
    std::vector<float> packet;
    if (siltest::ReadFrames(loop, &packet, 1, 100) == 0) continue;
    for (size_t i = 0; i < packet.size(); ++i) {
      if (std::fabs(packet[i]) > 0.1 * kToneAmplitude) {
        // The packet came once its last frame was in: the onset came earlier.
        const double late = 1000.0 * static_cast<double>(packet.size() - i) / kRate;
        latencyMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count() - late;
        break;
      }
    }
  }
  std::printf("%s: render + loopback capture latency: %.1f ms\n", siltest::ServerKindName(GetParam()),
              latencyMs);
  EXPECT_GE(latencyMs, 0) << "the burst never came back";
  siltest::ReadFrames(loop, &drained, kRate / 5, 1000);
  // The lone burst ran the stream dry. PipeWire keeps a few ms of such a
  // stream's tail and plays them when it is written again: flush them with
  // silence before the chunks are measured.
  const std::vector<float> quiet(kRate / 5, 0.0f);
  ASSERT_EQ(Render(out, quiet.data(), kRate / 5), platform::kAudioOk);
  siltest::ReadFrames(loop, &drained, kRate * 2 / 5, 1500);

  // 3 s of tone in paced chunks.
  const uint32_t chunk = kRate / 10;
  const std::vector<float> tone = siltest::Tone(kToneAmplitude, kToneHz, kRate, kRate * 3);
  const std::vector<float> silence(chunk, 0.0f);
  ASSERT_EQ(Render(out, silence.data(), chunk), platform::kAudioOk);  // the pre-roll
  std::vector<float> got;
  auto next = std::chrono::steady_clock::now();
  for (size_t at = 0; at < tone.size(); at += chunk) {
    ASSERT_EQ(Render(out, tone.data() + at, chunk), platform::kAudioOk) << "chunk " << at / chunk;
    next += std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < next) siltest::ReadFrames(loop, &got, kRate, 5);
  }
  siltest::ReadFrames(loop, &got, kRate / 2, 1500);
  const siltest::ToneMeasure m = siltest::MeasureTone(got, kToneHz, kRate, 0.1 * kToneAmplitude, kRate / 50,
                                                      kRate * 5 / 2, kRate / 100, kSampleTolerance);
  ASSERT_TRUE(m.found) << "no tone in " << got.size() << " frames";
  std::printf(
      "%s: paced render through loopback: level %.3f dB, worst phase error %.5f rad, worst sample error "
      "%.5f, %zu of %zu blocks off\n",
      siltest::ServerKindName(GetParam()), m.levelDb, m.worstPhaseError, m.worstSampleError, m.blocksOff,
      m.blocks);
  EXPECT_NEAR(m.levelDb, kToneLevelDb, kLevelToleranceDb);
  EXPECT_LT(m.worstPhaseError, kPhaseTolerance);
  EXPECT_LE(m.blocksOff, siltest::ToneBlocksOffAllowed(GetParam()))
      << m.blocksOff << " of " << m.blocks << " blocks off";
}

// What waits in a stream's buffer, taken at each step of a client paced on
// the monotonic clock and averaged over the first and the last kWindowSeconds
// of the measured stretch (after kSettleSeconds, in which the stream starts,
// its hold settles and, the queue having drifted out of the hold's band,
// first nudges the rate: with the target taken as late as 10 s in, the drift
// reaches the band's edge about 8 s later, and the queue is back by 24 s; a
// first window any sooner catches the queue's peak just before that nudge,
// not drift).
constexpr uint32_t kPeriod = 128;
constexpr double kOffPpm = 400.0;  // how far the client's clock is off the device's
constexpr int kSettleSeconds = 26;
constexpr int kMeasureSeconds = 35;
constexpr int kWindowSeconds = 4;
constexpr double kMostHeldGrowthMs = 7.0;  // the hold's band, and its nudge's lag

struct QueueGrowth {
  double firstMs = 0.0;
  double lastMs = 0.0;
  bool ok = false;  // every step succeeded and both windows have readings
  double growthMs() const { return lastMs - firstMs; }
};

// step() does one period's packet call and gives what waits then, in ms;
// false ends the run.
template <typename Step>
QueueGrowth MeasureQueue(double periodSeconds, Step step) {
  const auto start = std::chrono::steady_clock::now();
  const auto at = [&](double seconds) {
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  };
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(periodSeconds));
  QueueGrowth g;
  int firstCount = 0, lastCount = 0;
  const auto end = at(kSettleSeconds + kMeasureSeconds);
  for (auto next = start + period; next < end; next += period) {
    std::this_thread::sleep_until(next);
    double ms = 0.0;
    if (!step(&ms)) return g;
    if (next >= at(kSettleSeconds) && next < at(kSettleSeconds + kWindowSeconds)) {
      g.firstMs += ms;
      ++firstCount;
    } else if (next >= at(kSettleSeconds + kMeasureSeconds - kWindowSeconds)) {
      g.lastMs += ms;
      ++lastCount;
    }
  }
  if (firstCount == 0 || lastCount == 0) return g;
  g.firstMs /= firstCount;
  g.lastMs /= lastCount;
  g.ok = true;
  return g;
}

// A low-latency capture read by a client on a slower clock than the
// device's (one packet per period, 400 ppm late each) piles up what waits:
// 12 ms in the half minute measured. With the rate-adjust flag the stream
// holds it where it settled, by asking the server for fewer frames (a few
// hundred ppm); without the flag it grows.
TEST_P(ServerStreams, ALowLatencyCaptureHoldsItsQueueAgainstASlowerReader) {
  constexpr double kLeastFreeGrowthMs = 6.0;  // of the 12 ms, counted in whole packets
  const struct {
    const char* name;
    uint32_t flags;
  } cases[] = {{"rate-adjust", platform::kStreamFlagRateAdjust}, {"no flag", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStream mic;
    const platform::EndpointRef endpoint = siltest::FindEndpoint(DataFlow::Capture, kMic);
    ASSERT_NE(endpoint, nullptr);
    ASSERT_EQ(endpoint->activateAudioClient(&mic.client), platform::kAudioOk);
    ASSERT_EQ(mic.client->getMixFormat(&mic.format), platform::kAudioOk);
    mic.format.samplesPerSec = kRate;
    mic.format.avgBytesPerSec = mic.format.blockAlign * kRate;
    ASSERT_EQ(mic.client->initializeSharedAudioStream(c.flags, kPeriod, mic.format, nullptr),
              platform::kAudioOk);
    ASSERT_EQ(mic.client->getCaptureClient(&mic.capture), platform::kAudioOk);
    ASSERT_EQ(mic.client->start(), platform::kAudioOk);
    uint32_t discontinuities = 0;
    const QueueGrowth g = MeasureQueue(kPeriod * (1.0 + kOffPpm * 1e-6) / kRate, [&](double* ms) {
      uint8_t* data = nullptr;
      uint32_t frames = 0, flags = 0, waiting = 0;
      const AudioResult r = mic.capture->getBuffer(&data, &frames, &flags);
      if (platform::AudioFailed(r)) return false;
      if (r == platform::kAudioOk) {
        if ((flags & platform::kBufferFlagDataDiscontinuity) != 0) ++discontinuities;
        if (platform::AudioFailed(mic.capture->releaseBuffer(frames))) return false;
      }
      if (platform::AudioFailed(mic.client->getCurrentPadding(&waiting))) return false;
      *ms = 1000.0 * waiting / kRate;
      return true;
    });
    mic.client->stop();
    ASSERT_TRUE(g.ok) << "a packet call failed";
    std::printf(
        "%s: a low-latency capture read %.0f ppm slow, %s: %.1f ms waiting, %.1f ms %d s later (%+.1f ms)\n",
        siltest::ServerKindName(GetParam()), kOffPpm, c.name, g.firstMs, g.lastMs,
        kMeasureSeconds - kWindowSeconds, g.growthMs());
    EXPECT_EQ(discontinuities, 0u);
    if (c.flags != 0) {
      EXPECT_LE(std::fabs(g.growthMs()), kMostHeldGrowthMs);
    } else {
      EXPECT_GE(g.growthMs(), kLeastFreeGrowthMs) << "the reader did not fall behind: the case shows nothing";
    }
  }
}

// The same for a low-latency render stream fed by a client on a faster
// clock than the device's: with the flag the stream takes the frames faster
// (its rate nudged up), and what waits in its buffer stays put. (Without the
// flag it grows here too, 12 ms on PipeWire; on PulseAudio a new stream on
// the speaker first waits for the long block the sink mixed ahead, and
// without the flag that pile fills the buffer: no case to compare with.)
TEST_P(ServerStreams, ALowLatencyRenderHoldsItsQueueAgainstAFasterWriter) {
  RenderStream out;
  const platform::EndpointRef endpoint = siltest::FindEndpoint(DataFlow::Render, kSpeaker);
  ASSERT_NE(endpoint, nullptr);
  ASSERT_EQ(endpoint->activateAudioClient(&out.client), platform::kAudioOk);
  ASSERT_EQ(out.client->initializeSharedAudioStream(platform::kStreamFlagRateAdjust, kPeriod,
                                                    Pcm16Stereo(kRate), nullptr),
            platform::kAudioOk);
  ASSERT_EQ(out.client->getRenderClient(&out.render), platform::kAudioOk);
  ASSERT_EQ(out.client->start(), platform::kAudioOk);
  const QueueGrowth g = MeasureQueue(kPeriod * (1.0 - kOffPpm * 1e-6) / kRate, [&](double* ms) {
    uint8_t* data = nullptr;
    uint32_t waiting = 0;
    if (platform::AudioFailed(out.render->getBuffer(kPeriod, &data)) ||
        platform::AudioFailed(out.render->releaseBuffer(kPeriod, platform::kBufferFlagSilent)) ||
        platform::AudioFailed(out.client->getCurrentPadding(&waiting)))
      return false;
    *ms = 1000.0 * waiting / kRate;
    return true;
  });
  out.client->stop();
  ASSERT_TRUE(g.ok) << "a packet call failed";
  std::printf(
      "%s: a low-latency render written %.0f ppm fast: %.1f ms waiting, %.1f ms %d s later (%+.1f ms)\n",
      siltest::ServerKindName(GetParam()), kOffPpm, g.firstMs, g.lastMs, kMeasureSeconds - kWindowSeconds,
      g.growthMs());
  EXPECT_LE(std::fabs(g.growthMs()), kMostHeldGrowthMs);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerStreams,
                         ::testing::Values(siltest::ServerKind::PulseAudio, siltest::ServerKind::PipeWire),
                         [](const ::testing::TestParamInfo<siltest::ServerKind>& info) {
                           return std::string(siltest::ServerKindName(info.param));
                         });

// A capture buffer that is not read overflows: what the server delivers
// meanwhile is dropped and the first packet after the gap says so.
TEST_F(PulseStreams, OverflowMarksTheNextPacketDiscontinuous) {
  CaptureStream loop;
  ASSERT_EQ(siltest::OpenCapture(siltest::FindEndpoint(DataFlow::Render, kSpeaker),
                                 platform::kStreamFlagLoopback, kRate, 20, &loop),
            platform::kAudioOk);
  uint32_t size = 0;
  ASSERT_EQ(loop.client->getBufferSize(&size), platform::kAudioOk);
  EXPECT_EQ(size, kRate / 50);  // two packets of 10 ms
  ASSERT_EQ(loop.client->start(), platform::kAudioOk);
  ASSERT_TRUE(siltest::WaitUntil(
      [&] {
        uint32_t padding = 0;
        return platform::AudioSucceeded(loop.client->getCurrentPadding(&padding)) && padding == size;
      },
      3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let data arrive with no room for it
  // Then read as fast as packets come, so no further overflow happens.
  std::vector<uint32_t> flags;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (flags.size() < 6 && std::chrono::steady_clock::now() < deadline) {
    uint8_t* data = nullptr;
    uint32_t frames = 0, f = 0;
    if (loop.capture->getBuffer(&data, &frames, &f) == platform::kAudioOk) {
      flags.push_back(f & platform::kBufferFlagDataDiscontinuity);
      loop.capture->releaseBuffer(frames);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const std::vector<uint32_t> expected{0, 0, platform::kBufferFlagDataDiscontinuity, 0, 0, 0};
  EXPECT_EQ(flags, expected);
}

// The scheduling class and priority of this process's thread named name;
// false when there is none.
bool ThreadScheduling(const std::string& name, int* policy, int* priority) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (const dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    sched_param param{};
    *policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    *priority = sched_getparam(tid, &param) == 0 ? param.sched_priority : -1;
    found = true;
    break;
  }
  closedir(tasks);
  return found;
}

// A low-latency stream is fed from the connection's loop thread: once one is
// open, that thread runs real-time as the processing threads do (where the
// process may set that itself), so that ordinary threads cannot keep a
// target of a few milliseconds waiting.
TEST_F(PulseStreams, ALowLatencyStreamRaisesTheLoopThread) {
  bool mayRealtime = false;
  std::thread([&] {
    sched_param param{};
    param.sched_priority = 1;
    mayRealtime = sched_setscheduler(0, SCHED_RR, &param) == 0;
  }).join();
  if (!mayRealtime) GTEST_SKIP() << "this process may not make its threads real-time itself";
  RenderStream out;
  const platform::EndpointRef endpoint = siltest::FindEndpoint(DataFlow::Render, kSpeaker);
  ASSERT_NE(endpoint, nullptr);
  ASSERT_EQ(endpoint->activateAudioClient(&out.client), platform::kAudioOk);
  ASSERT_EQ(out.client->initializeSharedAudioStream(0, 128, Pcm16Stereo(kRate), nullptr), platform::kAudioOk);
  int policy = -1, priority = -1;
  ASSERT_TRUE(ThreadScheduling("sil-pulse", &policy, &priority)) << "no loop thread";
  EXPECT_EQ(policy, SCHED_RR);
  EXPECT_EQ(priority, platform::kPathRealtimePriority);
}

// The calls' own rules, as shared-mode Core Audio has them.
TEST_F(PulseStreams, CallsOutsideTheirOrderAreRefused) {
  const platform::EndpointRef mic = siltest::FindEndpoint(DataFlow::Capture, kMic);
  const platform::EndpointRef speaker = siltest::FindEndpoint(DataFlow::Render, kSpeaker);
  ASSERT_NE(mic, nullptr);
  ASSERT_NE(speaker, nullptr);
  platform::AudioClientRef client;
  ASSERT_EQ(mic->activateAudioClient(&client), platform::kAudioOk);
  platform::WaveFormat mix;
  ASSERT_EQ(client->getMixFormat(&mix), platform::kAudioOk);
  EXPECT_TRUE(mix.isFloat());
  EXPECT_EQ(mix.channels, 2);
  EXPECT_EQ(mix.samplesPerSec, 48000u);
  platform::CaptureClientRef capture;
  EXPECT_EQ(client->getCaptureClient(&capture), platform::kAudioNotInitialized);
  EXPECT_EQ(client->start(), platform::kAudioNotInitialized);

  const int64_t duration = int64_t{kPlayerBufferMs} * 10000;
  platform::WaveFormat pcm24 = Pcm16Stereo(kRate);
  pcm24.bitsPerSample = 24;
  pcm24.blockAlign = 6;
  const struct {
    platform::ShareMode mode;
    uint32_t flags;
    int64_t periodicity;
    platform::WaveFormat format;
    AudioResult expected;
  } refused[] = {
      {platform::ShareMode::Shared, platform::kStreamFlagLoopback, 0, mix, platform::kAudioWrongEndpointType},
      {platform::ShareMode::Exclusive, 0, 0, mix, platform::kAudioExclusiveModeNotAllowed},
      {platform::ShareMode::Shared, 0x4, 0, mix, platform::kAudioInvalidArg},
      {platform::ShareMode::Shared, 0, 100000, mix, platform::kAudioInvalidArg},
      {platform::ShareMode::Shared, 0, 0, pcm24, platform::kAudioUnsupportedFormat},
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_EQ(client->initialize(refused[i].mode, refused[i].flags, duration, refused[i].periodicity,
                                 refused[i].format, nullptr),
              refused[i].expected)
        << "case " << i;
  }
  ASSERT_EQ(client->initialize(platform::ShareMode::Shared, 0, duration, 0, mix, nullptr),
            platform::kAudioOk);
  EXPECT_EQ(client->initialize(platform::ShareMode::Shared, 0, duration, 0, mix, nullptr),
            platform::kAudioAlreadyInitialized);
  EXPECT_EQ(client->setClientProperties({}), platform::kAudioAlreadyInitialized);
  platform::RenderClientRef wrongDirection;
  EXPECT_EQ(client->getRenderClient(&wrongDirection), platform::kAudioNoInterface);
  ASSERT_EQ(client->getCaptureClient(&capture), platform::kAudioOk);
  EXPECT_EQ(client->stop(), platform::kSFalse);
  ASSERT_EQ(client->start(), platform::kAudioOk);
  EXPECT_EQ(client->start(), platform::kAudioNotStopped);

  uint8_t* data = nullptr;
  uint32_t frames = 0;
  EXPECT_EQ(capture->releaseBuffer(0), platform::kAudioOutOfOrder);
  ASSERT_TRUE(siltest::WaitUntil(
      [&] { return capture->getBuffer(&data, &frames, nullptr) == platform::kAudioOk; }, 3000));
  EXPECT_EQ(frames, 480u);  // 10 ms at the device's 48 kHz
  EXPECT_EQ(capture->getBuffer(&data, &frames, nullptr), platform::kAudioOutOfOrder);
  EXPECT_EQ(capture->releaseBuffer(100), platform::kAudioInvalidSize);
  EXPECT_EQ(capture->releaseBuffer(480), platform::kAudioOk);
  EXPECT_EQ(client->stop(), platform::kAudioOk);

  RenderStream out;
  ASSERT_EQ(OpenRender(speaker, &out), platform::kAudioOk);
  EXPECT_EQ(out.render->getBuffer(out.bufferFrames + 1, &data), platform::kAudioBufferTooLarge);
  ASSERT_EQ(out.render->getBuffer(out.bufferFrames - 10, &data), platform::kAudioOk);
  EXPECT_EQ(out.render->getBuffer(1, &data), platform::kAudioOutOfOrder);
  EXPECT_EQ(out.render->releaseBuffer(out.bufferFrames, 0), platform::kAudioInvalidSize);
  EXPECT_EQ(out.render->releaseBuffer(out.bufferFrames - 10, platform::kBufferFlagSilent),
            platform::kAudioOk);
  uint32_t padding = 0;
  EXPECT_EQ(out.client->getCurrentPadding(&padding), platform::kAudioOk);
  EXPECT_EQ(padding, out.bufferFrames - 10);  // not started: nothing moves on
  EXPECT_EQ(out.render->getBuffer(11, &data), platform::kAudioBufferTooLarge);
  EXPECT_EQ(out.render->getBuffer(10, &data), platform::kAudioOk);
  EXPECT_EQ(out.render->releaseBuffer(0, 0), platform::kAudioOk);
}

// Master level and mute are the server's: what is set arrives there, what
// the server changes is read back, and a sink's volume gives the mute of
// its loopback.
TEST_F(PulseStreams, VolumeFollowsTheServer) {
  platform::EndpointVolumeRef mic, speaker;
  ASSERT_EQ(siltest::FindEndpoint(DataFlow::Capture, kMic)->activateEndpointVolume(&mic), platform::kAudioOk);
  ASSERT_EQ(siltest::FindEndpoint(DataFlow::Render, kSpeaker)->activateEndpointVolume(&speaker),
            platform::kAudioOk);
  float lo = 0, hi = 0, step = 0;
  ASSERT_EQ(mic->getVolumeRange(&lo, &hi, &step), platform::kAudioOk);
  EXPECT_EQ(lo, platform::kVolumeMinDb);
  EXPECT_EQ(hi, platform::kVolumeMaxDb);
  EXPECT_EQ(step, 1.0f);
  float level = 1;
  ASSERT_EQ(mic->getMasterVolumeLevel(&level), platform::kAudioOk);
  EXPECT_NEAR(level, 0.0f, 0.01f);
  EXPECT_EQ(mic->setMasterVolumeLevel(0.5f), platform::kAudioInvalidArg);
  EXPECT_EQ(mic->setMasterVolumeLevel(-60.5f), platform::kAudioInvalidArg);

  // The server's own dB figure after a set.
  const auto serverDb = [&] {
    const std::string out = server_->pactlOutput({"get-source-volume", Narrow(kMic)});
    const size_t db = out.find(" dB");
    const size_t slash = out.rfind('/', db);
    return db == std::string::npos || slash == std::string::npos ? 1.0 : std::atof(out.c_str() + slash + 1);
  };
  ASSERT_EQ(mic->setMasterVolumeLevel(-12.0f), platform::kAudioOk);
  EXPECT_TRUE(siltest::WaitUntil([&] { return std::fabs(serverDb() + 12.0) < 0.1; }, 3000)) << serverDb();
  ASSERT_EQ(mic->getMasterVolumeLevel(&level), platform::kAudioOk);
  EXPECT_NEAR(level, -12.0f, 0.01f);

  ASSERT_EQ(server_->pactl({"set-source-volume", Narrow(kMic), "50%"}), 0);
  EXPECT_TRUE(siltest::WaitUntil(
      [&] {
        return platform::AudioSucceeded(mic->getMasterVolumeLevel(&level)) &&
               std::fabs(level + 18.06f) < 0.05f;
      },
      3000))
      << level;  // 50 % is -18.06 dB on the cubic scale
  ASSERT_EQ(server_->pactl({"set-source-volume", Narrow(kMic), "100%"}), 0);

  bool muted = true;
  ASSERT_EQ(speaker->getMute(&muted), platform::kAudioOk);
  EXPECT_FALSE(muted);
  for (const bool mute : {true, false}) {
    ASSERT_EQ(server_->pactl({"set-sink-mute", Narrow(kSpeaker), mute ? "1" : "0"}), 0);
    EXPECT_TRUE(siltest::WaitUntil(
        [&] { return platform::AudioSucceeded(speaker->getMute(&muted)) && muted == mute; }, 3000))
        << "mute " << mute;
  }
}

// The packet calls of running streams allocate nothing.
TEST_F(PulseStreams, PacketCallsAllocateNothing) {
  if (!AllocationCounter::Available()) GTEST_SKIP() << AllocationCounter::kUnavailable;
  const platform::EndpointRef speaker = siltest::FindEndpoint(DataFlow::Render, kSpeaker);
  CaptureStream loop;
  ASSERT_EQ(siltest::OpenCapture(speaker, platform::kStreamFlagLoopback, kRate, kPlayerBufferMs, &loop),
            platform::kAudioOk);
  RenderStream out;
  ASSERT_EQ(OpenRender(speaker, &out), platform::kAudioOk);
  ASSERT_EQ(loop.client->start(), platform::kAudioOk);
  ASSERT_EQ(out.client->start(), platform::kAudioOk);
  std::vector<float> first;
  ASSERT_EQ(siltest::ReadFrames(loop, &first, 1, 5000), kRate / 100) << "the loopback delivers nothing";
  const uint32_t chunk = kRate / 100;
  long captured = 0, rendered = 0, allocations = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    AllocationCounter counter;
    uint32_t padding = 0, next = 0, frames = 0, flags = 0;
    uint8_t* data = nullptr;
    out.client->getCurrentPadding(&padding);
    if (padding + chunk <= out.bufferFrames && out.render->getBuffer(chunk, &data) == platform::kAudioOk) {
      std::memset(data, 0, chunk * 4);
      if (out.render->releaseBuffer(chunk, 0) == platform::kAudioOk) ++rendered;
    }
    loop.client->getCurrentPadding(&padding);
    loop.capture->getNextPacketSize(&next);
    if (loop.capture->getBuffer(&data, &frames, &flags) == platform::kAudioOk &&
        loop.capture->releaseBuffer(frames) == platform::kAudioOk)
      ++captured;
    allocations += counter.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(captured, 0);
  EXPECT_GT(rendered, 0);
  EXPECT_EQ(allocations, 0);
}

// A server that dies under running streams: the packet calls fail with
// kAudioDeviceInvalidated, the others with kAudioServiceNotRunning, nothing
// hangs, and everything is released quickly.
TEST(PulseServerLoss, CallsFailAndReleaseIsQuick) {
  auto server = std::make_unique<siltest::PrivatePulseServer>();
  ASSERT_TRUE(server->running()) << server->startError();
  siltest::ScopedPulseServer env(server->serverAddress());
  ASSERT_GE(server->loadModule("module-null-sink", {"sink_name=lost"}), 0);
  const platform::EndpointRef sink = siltest::FindEndpoint(DataFlow::Render, L"lost");
  CaptureStream loop;
  ASSERT_EQ(siltest::OpenCapture(sink, platform::kStreamFlagLoopback, kRate, kPlayerBufferMs, &loop),
            platform::kAudioOk);
  RenderStream out;
  ASSERT_EQ(OpenRender(sink, &out), platform::kAudioOk);
  platform::EndpointVolumeRef volume;
  ASSERT_EQ(sink->activateEndpointVolume(&volume), platform::kAudioOk);
  ASSERT_EQ(loop.client->start(), platform::kAudioOk);
  ASSERT_EQ(out.client->start(), platform::kAudioOk);

  server->kill();
  auto checks = std::async(std::launch::async, [&] {
    uint8_t* data = nullptr;
    uint32_t frames = 0;
    const bool invalidated = siltest::WaitUntil(
        [&] { return loop.capture->getBuffer(&data, &frames, nullptr) == platform::kAudioDeviceInvalidated; },
        5000);
    uint32_t padding = 0, size = 0;
    bool muted = false;
    platform::AudioClientRef again;
    // The volume keeps a connection of its own, which may learn of the loss
    // a moment after the streams' did.
    AudioResult mute = platform::kAudioOk;
    siltest::WaitUntil([&] { return (mute = volume->getMute(&muted)) != platform::kAudioOk; }, 5000);
    std::vector<AudioResult> results{out.render->getBuffer(160, &data),
                                     out.client->getCurrentPadding(&padding),
                                     loop.client->getBufferSize(&size),
                                     out.client->stop(),
                                     mute,
                                     sink->activateAudioClient(&again)};
    loop = CaptureStream{};
    out = RenderStream{};
    volume.reset();
    return std::make_pair(invalidated, results);
  });
  ASSERT_EQ(checks.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "calls hung";
  const auto [invalidated, results] = checks.get();
  EXPECT_TRUE(invalidated);
  const AudioResult expected[] = {platform::kAudioDeviceInvalidated, platform::kAudioDeviceInvalidated,
                                  platform::kAudioServiceNotRunning, platform::kAudioServiceNotRunning,
                                  platform::kAudioServiceNotRunning, platform::kAudioServiceNotRunning};
  ASSERT_EQ(results.size(), std::size(expected));
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], expected[i]) << "call " << i;
}

// With no server behind the address, activation and device creation fail
// with kAudioServiceNotRunning, quickly: at once for a missing socket, at
// the connection timeout for one that never answers; and a server that
// appears later is found by the next call (the process's one connection
// tries again at once when asked).
TEST(PulseNoServer, ActivationFailsQuicklyAndAServerLaterIsFound) {
  auto first = std::make_unique<siltest::PrivatePulseServer>();
  ASSERT_TRUE(first->running()) << first->startError();
  const std::string dir = first->dir();
  platform::EndpointRef mic;
  {
    siltest::ScopedPulseServer env(first->serverAddress());
    ASSERT_TRUE(LoadTestDevices(*first).empty());
    mic = siltest::FindEndpoint(DataFlow::Capture, kMic);
    ASSERT_NE(mic, nullptr);
  }
  char pattern[] = "/tmp/sil-pulse-none.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string silentPath = std::string(pattern) + "/silent";
  const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silentPath.c_str());
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  first.reset();  // the connection to it is lost

  const std::string addresses[] = {std::string("unix:") + pattern + "/missing", "unix:" + silentPath};
  for (size_t i = 0; i < std::size(addresses); ++i) {
    siltest::ScopedPulseServer elsewhere(addresses[i]);
    auto run = std::async(std::launch::async, [&] {
      platform::AudioClientRef client;
      platform::EndpointVolumeRef volume;
      platform::VirtualDeviceRef device;
      platform::VirtualDeviceSpec spec;
      spec.description = L"Nowhere";
      return std::vector<AudioResult>{mic->activateAudioClient(&client), mic->activateEndpointVolume(&volume),
                                      platform::linuxAudio().createVirtualDevice(spec, &device)};
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "address " << i << " hung";
    for (AudioResult r : run.get()) EXPECT_EQ(r, platform::kAudioServiceNotRunning) << "address " << i;
  }

  auto second = std::make_unique<siltest::PrivatePulseServer>();
  ASSERT_TRUE(second->running()) << second->startError();
  siltest::ScopedPulseServer env(second->serverAddress());
  ASSERT_TRUE(LoadTestDevices(*second).empty());
  platform::AudioClientRef client;
  EXPECT_EQ(mic->activateAudioClient(&client), platform::kAudioOk);
  close(silent);
  unlink(silentPath.c_str());
  rmdir(pattern);
}

}  // namespace
