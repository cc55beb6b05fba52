// Start and shutdown, again and again, on a real server (shared memory on,
// as desktops run it), each cycle selecting both paths with an application
// recording the virtual microphone: every call answers as it should, both
// paths come up each time, the server lives through it, and the shutdown
// leaves no module, thread or descriptor behind, nor memory that keeps
// growing. SIL_LIVE_CYCLES sets the number of cycles (100 by default).
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "LiveRig.h"
#include "PulseTestStreams.h"
#include "SILonnxLib.h"
#include "engine/CSILonnxLib.h"
#include "engine/EngineForTesting.h"
#include "engine/GetEngine.h"

namespace {

using siltest::LiveRig;
using siltest::ServerKind;

// ONNX Runtime keeps part of what each session allocated: the heap rises by
// about 17 KiB a cycle for some 35 cycles, then saws within about 0.5 MiB.
// Once in a run, at the first cycle or a later one, about 1.5 MiB more is
// taken and kept: that single largest rise is no leak and is left out of the
// growth. Beside that, the bound catches a steady leak of about 50 KiB a cycle
// in 30 cycles, 3 KiB in 300.
constexpr long kHeapGrowthKiB = 2 * 1024;
// What the allocator and the thread stack cache keep of freed memory came to
// 22 to 38 MiB over 100 cycles in eight runs; a leak of whole mappings (a
// thread's stack, a stream's buffers) of 1 MiB a cycle is far beyond.
constexpr long kAnonymousGrowthKiB = 48 * 1024;
constexpr char kVirtualMicrophone[] = "Orvane Virtual Microphone";
constexpr char kVirtualSpeaker[] = "Orvane Virtual Speaker (Orvane Streaming Audio Device)";

int Entries(const char* folder) {
  DIR* d = opendir(folder);
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// A field of /proc/self/status in KiB ("VmRSS", "RssAnon"); -1 when absent.
long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// What the process has allocated and not freed: unlike the resident size it
// does not count what the allocator keeps of freed memory (its arenas grow
// in steps as threads come and go, and rarely shrink).
long HeapInUseKiB() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

// The resident size counts the pages of the libraries' code read in as it
// runs (ONNX Runtime's alone is over 20 MB, shared with every process that
// maps it); what the process itself holds is its anonymous part.
struct Usage {
  int descriptors;
  int threads;
  long residentKiB;
  long anonymousKiB;
  long heapKiB;
};

Usage Now() {
  return {Entries("/proc/self/fd"), Entries("/proc/self/task"), StatusKiB("VmRSS"), StatusKiB("RssAnon"),
          HeapInUseKiB()};
}

TEST(CyclesLiveTest, StartAndShutdownLeaveNothingBehind) {
  const char* setting = std::getenv("SIL_LIVE_CYCLES");
  const int cycles = setting != nullptr && std::atoi(setting) > 0 ? std::atoi(setting) : 100;
  ResetEngineForTesting();
  LiveRig rig(ServerKind::PulseAudio);
  ASSERT_TRUE(rig.ready()) << rig.why();
  EXPECT_EQ(KillAudioNoiseSupressionProcess(), 0);  // never started: still 0
  Usage baseline{};
  double slowestShutdown = 0.0;
  long previousHeapKiB = 0;
  long largestRiseKiB = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    SCOPED_TRACE(testing::Message() << "cycle " << cycle);
    ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
    ASSERT_EQ(StartAudioNoiseSupressionProcess(), 1);  // already started
    // The selections restart the paths that the start brought up.
    ASSERT_EQ(SetAudioNoiseSupressionState(rig.micId().c_str(), true), 0);
    ASSERT_EQ(SetAudioNoiseSupressionState(rig.speakersId().c_str(), true), 0);
    ASSERT_TRUE(siltest::WaitUntil(
        [&] {
          const std::string speaker = rig.sinkNamed(kVirtualSpeaker);
          return !rig.sourceNamed(kVirtualMicrophone).empty() && !speaker.empty() &&
                 rig.recorded(rig.mic()) && rig.recorded(speaker + ".monitor");
        },
        20000))
        << "the paths did not come up";
    const pid_t recorder = rig.record(rig.sourceNamed(kVirtualMicrophone), 16000, "cycle");
    ASSERT_GT(recorder, 0);
    siltest::WaitUntil([&] { return rig.recorded(rig.sourceNamed(kVirtualMicrophone)); }, 5000);
    const auto stopping = std::chrono::steady_clock::now();
    ASSERT_EQ(KillAudioNoiseSupressionProcess(), 0);
    slowestShutdown = std::max(
        slowestShutdown, std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count());
    rig.stopRecording(recorder, "cycle");
    ASSERT_EQ(rig.server().pactl({"info"}), 0) << "the server died";
    CSILonnxLib& engine = *GetEngine();
    EXPECT_FALSE(engine.micThread.IsRunning());
    EXPECT_FALSE(engine.spkrThread.IsRunning());
    ASSERT_EQ(rig.ourModules(), 0) << "modules left behind";
    EXPECT_EQ(SetAudioNoiseSupressionState(rig.micId().c_str(), true), -2);  // not started
    // The first cycle loads what stays loaded (ONNX Runtime, the math
    // library, the media runtime): later cycles are measured against it.
    const Usage now = Now();
    if (cycle == 1) baseline = now;
    if (cycle > 1) largestRiseKiB = std::max(largestRiseKiB, now.heapKiB - previousHeapKiB);
    previousHeapKiB = now.heapKiB;
    std::printf("[ cycle %d ] resident %ld KiB (anonymous %ld KiB), heap in use %ld KiB\n", cycle,
                now.residentKiB, now.anonymousKiB, now.heapKiB);
  }
  const Usage end = Now();
  std::printf(
      "[ figures ] %d start / shutdown cycles with a recorder on the virtual microphone: the server lived; "
      "descriptors %d -> %d, threads %d -> %d, heap in use %ld -> %ld KiB, resident %ld -> %ld KiB, "
      "anonymous "
      "resident %ld -> %ld KiB; the slowest shutdown took %.2f s; the largest rise in one cycle %ld KiB\n",
      cycles, baseline.descriptors, end.descriptors, baseline.threads, end.threads, baseline.heapKiB,
      end.heapKiB, baseline.residentKiB, end.residentKiB, baseline.anonymousKiB, end.anonymousKiB,
      slowestShutdown, largestRiseKiB);
  EXPECT_LT(slowestShutdown, 4.0);
  EXPECT_EQ(end.descriptors, baseline.descriptors);
  EXPECT_EQ(end.threads, baseline.threads);
  // A leak per cycle adds up in the heap. The anonymous resident size also
  // holds what the allocator and the thread stack cache keep of freed memory,
  // so it gets a wider bound.
  ASSERT_GE(end.anonymousKiB, 0) << "no RssAnon in /proc/self/status";
  EXPECT_LT(end.heapKiB - baseline.heapKiB - largestRiseKiB, kHeapGrowthKiB);
  EXPECT_LT(end.anonymousKiB - baseline.anonymousKiB, kAnonymousGrowthKiB);
  ResetEngineForTesting();
}

}  // namespace
