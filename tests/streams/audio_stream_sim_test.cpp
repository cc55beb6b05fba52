// The audio stream endpoint on the simulated audio world: capture frames
// reduced to mono without a lost sample, low-latency reads against packets
// on the clock, the render pre-roll and chunks,
// render failure counting, capture volume steering, and file sources and
// recordings.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FakeVirtualAudio.h"
#include "devices/WaveFile.h"
#include "engine/PowerFlags.h"
#include "platform/WideText.h"
#include "platform/sim/AudioWorld.h"
#include "streams/AudioStream.h"

namespace {

using platform::DataFlow;
using platform::sim::AudioWorld;
using platform::sim::SimEndpoint;

constexpr wchar_t kSpeakers[] = L"Desk Speakers";
constexpr wchar_t kMic[] = L"Headset Mic";

SimEndpoint Endpoint(const std::wstring& id, const std::wstring& name, DataFlow flow) {
  SimEndpoint e;
  e.id = id;
  e.friendlyName = name;
  e.flow = flow;
  return e;
}

// <temporary folder>/<stem>-<pid>.wav
std::string TempWav(const char* stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "-" +
         std::to_string(static_cast<long>(::getpid())) + ".wav";
}

class AudioStreamSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.addEndpoint(Endpoint(L"spk", kSpeakers, DataFlow::Render));
    world.addEndpoint(Endpoint(L"mic", kMic, DataFlow::Capture));
    world.setDefault(DataFlow::Render, L"spk");
    world.setDefault(DataFlow::Capture, L"mic");
    platform::installAudio(&world);
  }
  void TearDown() override {
    platform::installAudio(nullptr);
    g_dcPowerSaver = false;
    g_dcPowerMode = false;
  }

  AudioWorld world;
  FakeVirtualAudio fake;
};

TEST_F(AudioStreamSimTest, CaptureFramesBecomeTheMeanOfTheirChannels) {
  struct Case {
    uint16_t mixBits;
    std::vector<float> frame;  // one stereo frame
    float mono;
  } cases[] = {
      {32, {0.5f, -0.5f}, 0.0f},
      {32, {0.2f, 0.4f}, 0.3f},
      {16, {0.5f, 0.25f}, 0.375f},
      {16, {-1.0f, -1.0f}, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mixBits << "-bit frame " << c.frame[0] << ", " << c.frame[1]);
    SimEndpoint mic = Endpoint(L"mic", kMic, DataFlow::Capture);
    mic.mixBits = c.mixBits;
    mic.packetFrames = 128;
    world.addEndpoint(mic);
    AudioStream s;
    ASSERT_TRUE(s.Open(kStreamDevice, kMic, kStreamNone, L"", 12, 16000));
    EXPECT_EQ(s.captureBits, c.mixBits);
    std::vector<float> frames;
    for (int i = 0; i < 128; ++i) frames.insert(frames.end(), c.frame.begin(), c.frame.end());
    world.pushCapture(L"mic", frames);
    float* block = nullptr;
    int count = 128;
    ASSERT_TRUE(s.ReadBlock(&block, &count, 0));
    ASSERT_EQ(count, 128);
    for (int i = 0; i < count; ++i) ASSERT_NEAR(block[i], c.mono, 1e-6f) << "sample " << i;
  }
}

TEST_F(AudioStreamSimTest, HopsOfOtherSizesThanThePacketsLoseNoSample) {
  SimEndpoint mic = Endpoint(L"mic", kMic, DataFlow::Capture);
  mic.packetFrames = 480;  // 30 ms packets, larger than a hop
  world.addEndpoint(mic);
  AudioStream s;
  ASSERT_TRUE(s.Open(kStreamDevice, kMic, kStreamNone, L"", 12, 16000));
  constexpr int kFrames = 48000;
  std::vector<float> frames;
  for (int i = 0; i < kFrames; ++i) {
    const float v = static_cast<float>(i % 20000) / 20000.0f;
    frames.push_back(v);
    frames.push_back(v);
  }
  world.pushCapture(L"mic", frames);
  int next = 0;
  for (int hop = 0; hop < kFrames / 128 - 4; ++hop) {
    float* block = nullptr;
    int count = 128;
    ASSERT_TRUE(s.ReadBlock(&block, &count, 0)) << "hop " << hop;
    for (int i = 0; i < count; ++i, ++next)
      ASSERT_FLOAT_EQ(block[i], static_cast<float>(next % 20000) / 20000.0f) << "sample " << next;
  }
  // Nothing left to read: the retries run out and the count is untouched.
  while (world.pendingCaptureFrames(L"mic") >= 480) {
    float* block = nullptr;
    int count = 128;
    ASSERT_TRUE(s.ReadBlock(&block, &count, 0));
  }
  float* block = nullptr;
  int count = 480;
  EXPECT_FALSE(s.ReadBlock(&block, &count, 2));
  EXPECT_EQ(count, 480);
}

// A low-latency stream's reads against packets that come on the clock: of
// one period, of half a period (a server granting smaller fragments) and of
// three periods at once (a server with a larger quantum). Every sample comes
// in order, and a block is taken about as soon as its last packet is there
// (median within 3 ms; the figures print the spread and the reader's waits).
TEST_F(AudioStreamSimTest, LowLatencyReadsTakeEachBlockAsItsPacketComes) {
  using Clock = std::chrono::steady_clock;
  constexpr int kHop = 128;
  constexpr int kRate = 16000;
  constexpr int kPackets = 120;
  for (const uint32_t packet : {128u, 64u, 384u}) {
    SCOPED_TRACE(testing::Message() << "packets of " << packet << " frames");
    SimEndpoint mic = Endpoint(L"mic", kMic, DataFlow::Capture);
    mic.packetFrames = packet;
    world.removeEndpoint(L"mic");
    world.addEndpoint(mic);
    AudioStream s;
    s.lowLatencyPeriod = kHop;
    ASSERT_TRUE(s.Open(kStreamDevice, kMic, kStreamNone, L"", 12, kRate));
    s.DropStaleCapture();
    // Each packet a ramp step on from the last, pushed at its moment.
    const auto packetTime = std::chrono::microseconds(packet * 1000000 / kRate);
    std::vector<Clock::time_point> pushed(kPackets);
    std::atomic<int> pushes{0};
    const auto start = Clock::now() + std::chrono::milliseconds(20);
    std::thread pusher([&] {
      std::vector<float> frames(packet * 2);
      for (int p = 0; p < kPackets; ++p) {
        std::this_thread::sleep_until(start + p * packetTime);
        for (uint32_t i = 0; i < packet; ++i) frames[2 * i] = frames[2 * i + 1] = (p * packet + i) / 65536.0f;
        world.pushCapture(L"mic", frames);
        pushed[p] = Clock::now();
        pushes.store(p + 1, std::memory_order_release);
      }
    });
    // A failed assertion leaves the loop early; the pusher still ends.
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } joinPusher{pusher};
    std::vector<double> lateMs;
    uint32_t next = 0;
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const int blocks = kPackets * static_cast<int>(packet) / kHop;
    for (int b = 0; b < blocks; ++b) {
      float* block = nullptr;
      int count = kHop;
      while (!s.ReadBlock(&block, &count, 5)) count = kHop;
      const auto taken = Clock::now();
      ASSERT_EQ(count, kHop);
      for (int i = 0; i < count; ++i, ++next) ASSERT_FLOAT_EQ(block[i], next / 65536.0f) << "sample " << next;
      // The pusher stamps a packet just after handing it over, so a reader
      // quick enough to take it first waits (briefly) for the stamp.
      const int last = static_cast<int>((next - 1) / packet);
      const auto stampDeadline = Clock::now() + std::chrono::milliseconds(100);
      while (pushes.load(std::memory_order_acquire) < last + 1 && Clock::now() < stampDeadline)
        std::this_thread::yield();
      ASSERT_LE(last + 1, pushes.load(std::memory_order_acquire));
      lateMs.push_back(std::chrono::duration<double, std::milli>(taken - pushed[last]).count());
    }
    getrusage(RUSAGE_THREAD, &after);
    pusher.join();
    std::sort(lateMs.begin(), lateMs.end());
    const double median = lateMs[lateMs.size() / 2];
    std::printf(
        "[ figures ] packets of %u frames: a block taken %.2f ms (median), %.2f ms (95 %%), %.2f ms "
        "(most) after its packet; %.1f waits a block\n",
        packet, median, lateMs[lateMs.size() * 95 / 100], lateMs.back(),
        static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / blocks);
    EXPECT_LT(median, 3.0);
  }
}

// A server hands its fragments over unevenly: now and then a packet comes
// most of a period late. A low-latency read waits it out with the path's
// retries, instead of failing the block (the path would then pause, a
// period behind its render target).
TEST_F(AudioStreamSimTest, ALowLatencyReadWaitsOutALatePacket) {
  using Clock = std::chrono::steady_clock;
  constexpr int kHop = 128;
  constexpr int kRate = 16000;
  constexpr int kPackets = 40;
  constexpr int kReadRetries = 5;  // what the path threads give a block
  AudioStream s;
  s.lowLatencyPeriod = kHop;
  ASSERT_TRUE(s.Open(kStreamDevice, kMic, kStreamNone, L"", 12, kRate));
  s.DropStaleCapture();
  const auto period = std::chrono::microseconds(kHop * 1000000 / kRate);
  const auto start = Clock::now() + std::chrono::milliseconds(20);
  std::thread pusher([&] {
    std::vector<float> frames(kHop * 2, 0.25f);
    for (int p = 0; p < kPackets; ++p) {
      // Every fourth packet 7 ms late, the next on time again.
      const auto late = p % 4 == 3 ? std::chrono::milliseconds(7) : std::chrono::milliseconds(0);
      std::this_thread::sleep_until(start + p * period + late);
      world.pushCapture(L"mic", frames);
    }
  });
  int failed = 0;
  for (int b = 0; b < kPackets; ++b) {
    float* block = nullptr;
    int count = kHop;
    if (!s.ReadBlock(&block, &count, kReadRetries)) ++failed;
  }
  pusher.join();
  EXPECT_EQ(failed, 0) << "blocks given up on while their packet was on its way";
}

TEST_F(AudioStreamSimTest, ADeviceSinkStartsWithAChunkOfSilence) {
  AudioStream s;
  ASSERT_TRUE(s.Open(kStreamNone, L"", kStreamDevice, kSpeakers, 0, 16000));
  EXPECT_EQ(s.chunk, 1600);
  EXPECT_EQ(s.renderRing->Held(), 1600u * 4);
  std::vector<float> hop(128, 0.25f);
  int count = 128;
  ASSERT_TRUE(s.WriteBlock(hop.data(), &count));
  // The first hop tips the ring over one chunk: the silence is rendered.
  EXPECT_EQ(world.renderedFrames(L"spk"), 1600u);
  for (float v : world.rendered(L"spk")) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(s.renderRing->Held(), 128u * 4);
  // Then a chunk once more than 100 ms of samples wait, at the level written.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(s.WriteBlock(hop.data(), &count));
  EXPECT_EQ(world.renderedFrames(L"spk"), 1600u);
  ASSERT_TRUE(s.WriteBlock(hop.data(), &count));
  EXPECT_EQ(world.renderedFrames(L"spk"), 3200u);
  EXPECT_FLOAT_EQ(world.rendered(L"spk").back(), 0.25f);
  EXPECT_EQ(s.renderRing->Held(), 64u * 4);
}

TEST_F(AudioStreamSimTest, RenderFailuresDropAChunkOrSilenceItWhenSavingPower) {
  SimEndpoint speakers = Endpoint(L"spk", kSpeakers, DataFlow::Render);
  AudioStream s;
  ASSERT_TRUE(s.Open(kStreamNone, L"", kStreamDevice, kSpeakers, 0, 16000));
  std::vector<float> hop(128, 0.5f);
  int count = 128;
  speakers.renderStalled = true;
  world.addEndpoint(speakers);
  // Without power saving: eleven attempts, then the chunk is dropped and the
  // stream reports the failure.
  EXPECT_FALSE(s.WriteBlock(hop.data(), &count));
  EXPECT_EQ(s.renderFailCount, 11u);
  EXPECT_EQ(world.renderedFrames(L"spk"), 0u);
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(s.WriteBlock(hop.data(), &count));
  EXPECT_FALSE(s.WriteBlock(hop.data(), &count));  // the next chunk: one more attempt, dropped
  EXPECT_EQ(s.renderFailCount, 12u);
  speakers.renderStalled = false;
  world.addEndpoint(speakers);
  for (int i = 0; i < 13; ++i) s.WriteBlock(hop.data(), &count);
  EXPECT_EQ(s.renderFailCount, 0u);
  EXPECT_TRUE(s.WriteBlock(hop.data(), &count));
  EXPECT_EQ(world.renderedFrames(L"spk"), 1600u);

  // Power saving: from the fifth failure the chunk is silence, offered until
  // the device takes it.
  g_dcPowerSaver = true;
  g_dcPowerMode = true;
  world.clearRendered(L"spk");
  speakers.renderStalled = true;
  world.addEndpoint(speakers);
  std::thread unstall([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    SimEndpoint taking = speakers;
    taking.renderStalled = false;
    world.addEndpoint(taking);
  });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 13 && world.renderedFrames(L"spk") == 0; ++i) s.WriteBlock(hop.data(), &count);
  const auto waited = std::chrono::steady_clock::now() - start;
  unstall.join();
  EXPECT_GE(waited, std::chrono::milliseconds(50));  // not dropped after ten attempts
  ASSERT_EQ(world.renderedFrames(L"spk"), 1600u);
  for (float v : world.rendered(L"spk")) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(s.renderFailCount, 0u);
}

TEST_F(AudioStreamSimTest, AbortEndsTheRenderRetries) {
  g_dcPowerSaver = true;
  g_dcPowerMode = true;
  SimEndpoint speakers = Endpoint(L"spk", kSpeakers, DataFlow::Render);
  speakers.renderStalled = true;
  world.addEndpoint(speakers);
  AudioStream s;
  ASSERT_TRUE(s.Open(kStreamNone, L"", kStreamDevice, kSpeakers, 0, 16000));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s.abort = true;
  });
  std::vector<float> hop(128, 0.5f);
  int count = 128;
  EXPECT_FALSE(s.WriteBlock(hop.data(), &count));
  stopper.join();
  EXPECT_GE(s.renderFailCount, 5u);
}

TEST_F(AudioStreamSimTest, CaptureVolumeFollowsThePeaks) {
  SimEndpoint mic = Endpoint(L"mic", kMic, DataFlow::Capture);
  mic.volumeLevelDb = -10.0f;
  mic.packetFrames = 128;  // one packet a block, nothing left over between cases
  world.addEndpoint(mic);
  AudioStream s;
  ASSERT_TRUE(s.Open(kStreamDevice, kMic, kStreamNone, L"", 12, 16000));
  EXPECT_EQ(s.volumeMinDb, -60.0f);
  EXPECT_EQ(s.volumeMaxDb, 0.0f);
  EXPECT_EQ(s.volumeStepDb, 1.0f);
  EXPECT_EQ(s.volumeLevelDb, -10.0f);
  struct Case {
    float peak;
    float startDb;
    int blocks;
    float levelDb;
  } cases[] = {
      {0.8f, -10, 4, -10},  {0.8f, -10, 5, -11},  {0.8f, -10, 10, -12}, {0.75f, -10, 5, -10},
      {0.8f, -60, 5, -60},  {0.1f, -10, 19, -10}, {0.1f, -10, 20, -9},  {0.25f, -10, 20, -10},
      {0.5f, -10, 40, -10}, {0.1f, 0, 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "peak " << c.peak << " from " << c.startDb << " dB, " << c.blocks
                                    << " blocks");
    mic.volumeLevelDb = c.startDb;
    world.addEndpoint(mic);
    s.writeCounter = 0;
    s.capturePeak = 0;
    s.volumeLevelDb = c.startDb;
    for (int b = 0; b < c.blocks; ++b) {
      std::vector<float> frames(128 * 2, 0.0f);
      frames[10] = frames[11] = c.peak;
      world.pushCapture(L"mic", frames);
      float* block = nullptr;
      int count = 128;
      ASSERT_TRUE(s.ReadBlock(&block, &count, 0));
      ASSERT_TRUE(s.WriteBlock(block, &count));
    }
    EXPECT_FLOAT_EQ(world.endpoint(L"mic")->volumeLevelDb, c.levelDb);
    EXPECT_FLOAT_EQ(s.writePeak, c.peak);
  }
}

TEST_F(AudioStreamSimTest, FileSourcesAndRecordings) {
  const std::string path = TempWav("stream-source");
  std::vector<float> samples(1000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 2000.0f;
  WriteWaveFile(path.c_str(), 16000, 32, static_cast<int32_t>(samples.size()), samples.data());
  const std::wstring wide = platform::WidenUtf8(path);

  AudioStream wrongRate;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(wrongRate.Open(kStreamFile, wide.c_str(), kStreamNone, L"", 12, 32000));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Sampling rate 16000, not supported. Use 32000. "),
            std::string::npos);
  AudioStream missing;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(missing.Open(kStreamFile, L"/nonexistent/ANSSample.wav", kStreamNone, L"", 12, 16000));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Sampling rate 0, not supported. Use 16000. "),
            std::string::npos);

  AudioStream s;
  ASSERT_TRUE(s.Open(kStreamFile, wide.c_str(), kStreamNone, L"", 12, 16000));
  EXPECT_EQ(s.sampleCount, 1000u);
  float* block = nullptr;
  int count = 0;
  for (int hop = 0; hop < 7; ++hop) {
    count = 128;
    ASSERT_TRUE(s.ReadBlock(&block, &count, 5));
    ASSERT_EQ(count, 128);
  }
  count = 128;
  ASSERT_TRUE(s.ReadBlock(&block, &count, 5));
  EXPECT_EQ(count, 1000 - 7 * 128);  // the rest of the file
  EXPECT_FLOAT_EQ(block[count - 1], 999.0f / 2000.0f);
  count = 128;
  EXPECT_FALSE(s.ReadBlock(&block, &count, 5));
  EXPECT_EQ(count, 0);
  std::remove(path.c_str());

  // A recording holds 30 s: 480000 samples at 16000 Hz, 960000 at 32000 Hz
  // (the buffer grows for the higher rate).
  for (unsigned rate : {16000u, 32000u}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    ASSERT_TRUE(s.Open(kStreamNone, L"", kStreamFile, L"ANSSample.wav", 12, rate));
    EXPECT_EQ(s.sampleCount, rate * 30);
    std::vector<float> hop(256, 0.125f);
    uint32_t written = 0;
    for (;;) {
      count = 256;
      if (!s.WriteBlock(hop.data(), &count)) break;
      written += static_cast<uint32_t>(count);
    }
    EXPECT_EQ(written, rate * 30);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s.recordPos, rate * 30);
    EXPECT_EQ(s.recordBuffer[rate * 30 - 1], 0.125f);
  }
}

}  // namespace
