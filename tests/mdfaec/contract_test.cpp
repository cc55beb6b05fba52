// The canceller's contract as its header states it: the rates and frame sizes
// it accepts, what it writes back, pass-through without a canceller, null
// pointers, aliasing, saturation, re-initialisation and calls from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "MicPathRun.h"
#include "RoomEcho.h"
#include "UniformNoise.h"
#include "mdfaec.h"

namespace {

constexpr float kSentinel = 7.0f;  // outside [-1, 1]: no output of the canceller

// A far end of noise and a microphone that hears it through a short room.
struct EchoSignals {
  std::vector<float> far, mic;
};

EchoSignals MakeEcho(int rate, double seconds, unsigned seed) {
  const size_t n = static_cast<size_t>(seconds * rate);
  EchoSignals s;
  s.far = UniformNoise(n, seed, -0.3f, 0.3f);
  s.mic = Convolve(s.far, RoomResponse({5.0, 30.0}, rate, seed + 1));
  const std::vector<float> floor = UniformNoise(n, seed + 2, -1e-4f, 1e-4f);
  for (size_t i = 0; i < n; ++i) s.mic[i] += floor[i];
  return s;
}

// One call per hop through `call`, which gets the hop's far and near blocks
// and a buffer holding the near block to write the output to.
using BlockCall = std::function<void(float* far, float* near, float* out)>;

std::vector<float> RunBlocks(const EchoSignals& s, int hop, const BlockCall& call) {
  std::vector<float> out;
  std::vector<float> far(hop), near(hop), block(hop);
  for (size_t start = 0; start + hop <= s.mic.size(); start += hop) {
    std::copy(s.far.begin() + start, s.far.begin() + start + hop, far.begin());
    std::copy(s.mic.begin() + start, s.mic.begin() + start + hop, near.begin());
    std::fill(block.begin(), block.end(), kSentinel);
    call(far.data(), near.data(), block.data());
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

void Init(int rate, int hop) {
  int r = rate, h = hop;
  ASSERT_EQ(aecInit(r, h), 0) << rate << " Hz, frame " << hop;
}

const BlockCall kPlainCall = [](float* far, float* near, float* out) { aecProcess(far, near, out); };

class ContractTest : public ::testing::Test {
 protected:
  void TearDown() override { aecfInit(); }
};

// 0 when aecProcess copies near to out for the initial block and no further.
int PassThroughBeforeAnyInit() {
  const size_t block = kMdfaecInitialBlock;
  std::vector<float> far(2 * block, 0.25f), near = UniformNoise(2 * block, 1, -1, 1),
                                            out(2 * block, kSentinel);
  aecfInit();  // a release before any init is harmless
  aecProcess(far.data(), near.data(), out.data());
  const bool copied = std::equal(near.begin(), near.begin() + block, out.begin());
  const bool restUntouched =
      std::all_of(out.begin() + block, out.end(), [](float v) { return v == kSentinel; });
  return copied && restUntouched ? 0 : 1;
}

TEST_F(ContractTest, BeforeTheFirstInitNearIsCopiedForTheInitialBlock) {
  // In a fresh process, where no aecInit has run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(PassThroughBeforeAnyInit()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ContractTest, InitAcceptsItsRangesAndLeavesWhatItUses) {
  const struct {
    int rate, frame;
  } accepted[] = {{16000, 128},
                  {32000, 256},
                  {8000, kMdfaecMinFrame},
                  {48000, 480},
                  {kMdfaecMaxRate, kMdfaecMaxFrame},
                  {kMdfaecMinRate, 160}};
  for (const auto& c : accepted) {
    int rate = c.rate, frame = c.frame;
    EXPECT_EQ(aecInit(rate, frame), 0) << c.rate << " Hz, frame " << c.frame;
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(frame, c.frame);
    // Whole blocks of that size are processed (the sanitizer build checks the bounds).
    const std::vector<float> out = RunBlocks(MakeEcho(c.rate, 0.2, 10), c.frame, kPlainCall);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v >= -1.0f && v < 1.0f; }))
        << c.rate << " Hz, frame " << c.frame;
  }
}

TEST_F(ContractTest, RefusedInitChangesNothingAndLeavesNoCanceller) {
  // copied: how many samples pass through afterwards (the frame size when it
  // is in range, otherwise none).
  const struct {
    int rate, frame, copied;
  } refused[] = {{0, 128, 128},
                 {-16000, 128, 128},
                 {kMdfaecMinRate - 1, 128, 128},
                 {kMdfaecMaxRate + 1, 256, 256},
                 {96000, 128, 128},
                 {16000, 0, 0},
                 {16000, -128, 0},
                 {16000, kMdfaecMinFrame - 1, 0},
                 {32000, kMdfaecMaxFrame + 1, 0}};
  const EchoSignals s = MakeEcho(16000, 0.5, 11);
  for (const auto& c : refused) {
    Init(16000, 128);  // a working canceller, which the refused call must drop
    int rate = c.rate, frame = c.frame;
    EXPECT_EQ(aecInit(rate, frame), -1) << c.rate << " Hz, frame " << c.frame;
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(frame, c.frame);
    std::vector<float> far(s.far.begin(), s.far.begin() + 2048), near(s.mic.begin(), s.mic.begin() + 2048);
    std::vector<float> out(2048, kSentinel);
    aecProcess(far.data(), near.data(), out.data());
    EXPECT_TRUE(std::equal(near.begin(), near.begin() + c.copied, out.begin()))
        << c.rate << " Hz, frame " << c.frame;
    EXPECT_TRUE(std::all_of(out.begin() + c.copied, out.end(), [](float v) { return v == kSentinel; }))
        << c.rate << " Hz, frame " << c.frame;
  }
}

TEST_F(ContractTest, AfterReleaseBlocksOfTheLastFrameSizePassThrough) {
  const EchoSignals s = MakeEcho(32000, 0.5, 12);
  Init(32000, 256);
  RunBlocks(s, 256, kPlainCall);
  for (int release = 0; release < 2; ++release) {  // a second release is harmless
    aecfInit();
    const std::vector<float> out = RunBlocks(s, 256, kPlainCall);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), s.mic.begin())) << "release " << release;
  }
}

TEST_F(ContractTest, NullPointersAreRefusedAndLeaveTheStateAlone) {
  const EchoSignals s = MakeEcho(16000, 1.0, 13);
  Init(16000, 128);
  const std::vector<float> plain = RunBlocks(s, 128, kPlainCall);

  // The same run with null-pointer calls before every block: a null far copies
  // near to out without touching the state, a null near or out is ignored.
  Init(16000, 128);
  const std::vector<float> withNulls = RunBlocks(s, 128, [](float* far, float* near, float* out) {
    std::vector<float> before(out, out + 128);
    aecProcess(far, nullptr, out);
    aecProcess(far, near, nullptr);
    aecProcess(nullptr, nullptr, nullptr);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), out)) << "a null near wrote to out";
    aecProcess(nullptr, near, out);
    EXPECT_TRUE(std::equal(near, near + 128, out)) << "a null far did not copy near to out";
    aecProcess(far, near, out);
  });
  EXPECT_EQ(withNulls, plain);
}

TEST_F(ContractTest, OutMayBeNearOrFar) {
  const EchoSignals s = MakeEcho(16000, 1.0, 14);
  Init(16000, 128);
  const std::vector<float> separate = RunBlocks(s, 128, kPlainCall);
  for (int target = 0; target < 2; ++target) {
    Init(16000, 128);
    const std::vector<float> inPlace = RunBlocks(s, 128, [target](float* far, float* near, float* out) {
      float* shared = target == 0 ? near : far;
      aecProcess(far, near, shared);
      std::copy(shared, shared + 128, out);
    });
    EXPECT_EQ(inPlace, separate) << (target == 0 ? "out == near" : "out == far");
  }
}

TEST_F(ContractTest, SamplesBeyondFullScaleSaturate) {
  // Out-of-range samples must act exactly as the full-scale ones they stand
  // for (NaN as silence), on both inputs, and the output stays in range.
  EchoSignals wild = MakeEcho(16000, 1.0, 15), clamped;
  const float specials[] = {1.5f,
                            -2.0f,
                            40.0f,
                            -1e9f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  for (size_t i = 0; i < wild.mic.size(); i += 37) wild.mic[i] = specials[(i / 37) % 7];
  for (size_t i = 5; i < wild.far.size(); i += 41) wild.far[i] = specials[(i / 41) % 7];
  auto clamp = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); };
  for (const auto* source : {&wild.far, &wild.mic}) {
    std::vector<float>& target = source == &wild.far ? clamped.far : clamped.mic;
    std::transform(source->begin(), source->end(), std::back_inserter(target), clamp);
  }
  Init(16000, 128);
  const std::vector<float> fromWild = RunBlocks(wild, 128, kPlainCall);
  Init(16000, 128);
  const std::vector<float> fromClamped = RunBlocks(clamped, 128, kPlainCall);
  EXPECT_EQ(fromWild, fromClamped);
  EXPECT_TRUE(std::all_of(fromWild.begin(), fromWild.end(), [](float v) { return v >= -1.0f && v <= 1.0f; }));
  EXPECT_TRUE(std::any_of(fromWild.begin(), fromWild.end(), [](float v) { return v != 0.0f; }));
}

TEST_F(ContractTest, InitAgainStartsAfreshAtTheNewRate) {
  const EchoSignals at16k = MakeEcho(16000, 1.0, 16), at32k = MakeEcho(32000, 4.0, 17);
  const std::vector<float> fresh = RunAsMicPath(at32k.far, at32k.mic, 32000, 256);

  // A canceller adapted at 16 kHz, then aecInit at 32 kHz without a release:
  // the output is that of a fresh canceller, and the echo is cancelled.
  Init(16000, 128);
  RunBlocks(at16k, 128, kPlainCall);
  const std::vector<float> again = RunAsMicPath(at32k.far, at32k.mic, 32000, 256);
  ASSERT_EQ(again.size(), at32k.mic.size());
  EXPECT_EQ(again, fresh);
  const size_t lastSecond = again.size() - 32000;
  const double erle = PowerDb(at32k.mic, lastSecond, again.size()) - PowerDb(again, lastSecond, again.size());
  std::printf(
      "[echo] noise through a short room, 32000 Hz after 16000 Hz: ERLE %.1f dB over the last second\n",
      erle);
  EXPECT_GT(erle, 20.0);
}

TEST_F(ContractTest, ReleaseAndInitFromAnotherThreadDoNotBreakProcessing) {
  // Outside the path's contract, but a panel that releases too early must not
  // crash the path thread: the lock keeps the calls apart. The path thread is
  // busy most of the time, so most releases and inits land while it
  // processes; the pause between its blocks lets them take the lock.
  Init(16000, 128);
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, badSamples{0};
  std::thread path([&] {
    std::vector<float> far = UniformNoise(kMdfaecMaxFrame, 18, -0.5f, 0.5f);
    std::vector<float> near = UniformNoise(kMdfaecMaxFrame, 19, -0.5f, 0.5f), out(kMdfaecMaxFrame);
    while (!stop) {
      aecProcess(far.data(), near.data(), out.data());
      badSamples +=
          std::count_if(out.begin(), out.begin() + 128, [](float v) { return !(v >= -1.0f && v <= 1.0f); });
      ++calls;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  while (calls == 0) std::this_thread::yield();
  for (int i = 0; i < 100; ++i) {
    int rate = i % 2 ? 32000 : 16000, frame = i % 2 ? 256 : 128;
    aecInit(rate, frame);
    std::this_thread::sleep_for(std::chrono::microseconds(i * 37 % 150));
    aecfInit();
    std::this_thread::sleep_for(std::chrono::microseconds(i * 53 % 150));
  }
  stop = true;
  path.join();
  EXPECT_GT(calls, 100);
  EXPECT_EQ(badSamples, 0);
}

}  // namespace
