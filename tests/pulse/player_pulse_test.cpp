// The stream player and the audio stream endpoint on a real server: without
// a server the player's Open fails at once with its result; with one, the
// blocks a path reads and writes (capture converted to mono floats, chunks
// rendered) allocate nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "PrivatePulseServer.h"
#include "PulseTestStreams.h"
#include "WASAPIPlayer.h"
#include "streams/AudioStream.h"

namespace {

TEST(PlayerPulse, WithoutAServerOpenFailsAtOnce) {
  const char* tmp = std::getenv("TMPDIR");
  siltest::ScopedPulseServer nowhere("unix:" + std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                                     "/sil-no-server-here/native");
  WASAPIPlayer player;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(player.Open(2, 16, 16000, true, true, L"Headset Mic", L"Desk Speakers"), 4);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 3000) << "Open took " << ms << " ms";
  AudioStream stream;
  EXPECT_TRUE(stream.Open(kStreamDevice, L"Headset Mic", kStreamDevice, L"Desk Speakers", 12, 16000));
  float* block = nullptr;
  int count = 128;
  EXPECT_FALSE(stream.ReadBlock(&block, &count, 1));
}

TEST(PlayerPulse, BlocksReadAndWrittenAllocateNothing) {
  if (!AllocationCounter::Available()) GTEST_SKIP() << AllocationCounter::kUnavailable;
  siltest::PrivatePulseServer server;
  ASSERT_TRUE(server.running()) << server.startError();
  siltest::ScopedPulseServer env(server.serverAddress());
  ASSERT_GE(server.loadModule("module-null-sink", {"sink_name=speakers",
                                                   "sink_properties=\"device.description='Desk Speakers'\""}),
            0);
  ASSERT_GE(server.loadModule("module-null-sink", {"sink_name=feed"}), 0);
  ASSERT_GE(
      server.loadModule("module-remap-source", {"source_name=mic", "master=feed.monitor",
                                                "source_properties=\"device.description='Headset Mic'\""}),
      0);
  ASSERT_EQ(server.pactl({"set-default-sink", "speakers"}), 0);
  // The microphone hears a tone the whole time.
  std::vector<float> tone(16000 * 20);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.3f * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
  const std::string file = server.dir() + "/tone.f32";
  ASSERT_TRUE(siltest::WriteRawFloats(file, tone));
  const pid_t player = server.playRaw(file, 16000, "feed");
  ASSERT_GT(player, 0);

  AudioStream stream;
  ASSERT_TRUE(stream.Open(kStreamDevice, L"Headset Mic", kStreamDevice, L"Desk Speakers", 12, 16000));
  stream.DropStaleCapture();
  const auto pass = [&] {
    float* block = nullptr;
    int count = 128;
    if (!stream.ReadBlock(&block, &count, 5)) return false;
    return stream.WriteBlock(block, &count);
  };
  // Warm: the source delivers once the tone reaches it (bounded), and the
  // first chunks start the render stream.
  int good = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (good < 100 && std::chrono::steady_clock::now() < deadline) good += pass() ? 1 : 0;
  ASSERT_EQ(good, 100) << "the capture stream delivered too little within 5 s";
  AllocationCounter counter;
  // 200 blocks, 1.6 s: sixteen chunks rendered. A read that finds the ring
  // short (the server delivers in bursts) waits and is tried again.
  int blocks = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (blocks < 200 && std::chrono::steady_clock::now() < end) blocks += pass() ? 1 : 0;
  EXPECT_EQ(counter.Count(), 0) << "over " << blocks << " blocks";
  EXPECT_EQ(blocks, 200);
  EXPECT_GT(stream.writePeak, 0.25f);  // the tone came through
  siltest::StopProcess(player);
}

}  // namespace
