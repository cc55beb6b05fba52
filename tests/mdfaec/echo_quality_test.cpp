// Echo cancellation in a synthetic room, called as the microphone path calls
// it, at its two rates and hops and three echo delays:
//   - far end alone: echo return loss enhancement (ERLE) over the last 5 s;
//   - double talk (a second voice at the near end in the last 5 s): SI-SDR of
//     the output against what the canceller makes of that voice alone (the
//     same run with a silent far end, so that its own DC filter does not
//     count), against the SI-SDR of the microphone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "MicPathRun.h"
#include "RoomEcho.h"
#include "SpeechQuality.h"

namespace {

constexpr int kSeconds = 15;
constexpr int kJudgedSeconds = 5;
constexpr double kMinErleDb = 25.0;
constexpr double kMinDoubleTalkGainDb = 10.0;
constexpr double kNoiseBelowEchoDb = 45.0;  // the microphone's faint noise floor
constexpr unsigned kRoomSeed = 7, kNoiseSeed = 3;
// The near voice is the same synthesiser's, resampled: 20 % lower and slower.
constexpr int kNearVoiceStretchPercent = 120;
constexpr int kNearVoiceStartSeconds = 2;

struct RoomCase {
  const char* name;
  int rate;
  int hop;  // the microphone path's hop at that rate
  double delayMs;
};

std::string PrintName(const ::testing::TestParamInfo<RoomCase>& info) { return info.param.name; }
void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

std::vector<float> Looped(const std::vector<float>& x, size_t length) {
  std::vector<float> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = x[i % x.size()];
  return out;
}

std::vector<float> Sum(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> out(a);
  for (size_t i = 0; i < out.size(); ++i) out[i] += b[i];
  return out;
}

std::vector<float> Part(const std::vector<float>& x, size_t begin) { return {x.begin() + begin, x.end()}; }

void ScaleToDb(std::vector<float>& x, size_t begin, double wantedDb) {
  const float gain = static_cast<float>(std::pow(10.0, (wantedDb - PowerDb(x, begin, x.size())) / 20.0));
  for (float& v : x) v *= gain;
}

class EchoQualityTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(EchoQualityTest, CancelsEchoAndKeepsTheNearVoice) {
  const RoomCase& c = GetParam();
  std::string why;
  const std::vector<float> speech = MakeTestSpeech(c.rate, &why);
  ASSERT_FALSE(speech.empty()) << "no far-end speech (scripts/bootstrap.sh installs espeak-ng and sox): "
                               << why;
  const std::vector<float> otherVoice = MakeTestSpeech(c.rate * kNearVoiceStretchPercent / 100, &why);
  ASSERT_FALSE(otherVoice.empty()) << "no near-end speech: " << why;

  const size_t total = static_cast<size_t>(kSeconds) * c.rate;
  const size_t judged = total - static_cast<size_t>(kJudgedSeconds) * c.rate;
  const std::vector<float> far = Looped(speech, total);
  const std::vector<float> echo = Convolve(far, RoomResponse({c.delayMs}, c.rate, kRoomSeed));
  const double echoDb = PowerDb(echo, judged, total);

  std::vector<float> nearVoice(total, 0.0f);
  const size_t voiceStart = static_cast<size_t>(kNearVoiceStartSeconds) * c.rate;
  ASSERT_GE(otherVoice.size(), voiceStart + (total - judged));
  std::copy(otherVoice.begin() + voiceStart, otherVoice.begin() + voiceStart + (total - judged),
            nearVoice.begin() + judged);
  ScaleToDb(nearVoice, judged, echoDb);  // as loud as the echo
  std::vector<float> noise = WhiteNoise(total, kNoiseSeed);
  ScaleToDb(noise, 0, echoDb - kNoiseBelowEchoDb);

  const std::vector<float> micEcho = Sum(echo, noise);
  const std::vector<float> micDoubleTalk = Sum(micEcho, nearVoice);
  const std::vector<float> micNearAlone = Sum(nearVoice, noise);
  const std::vector<float> outEcho = RunAsMicPath(far, micEcho, c.rate, c.hop);
  const std::vector<float> outDoubleTalk = RunAsMicPath(far, micDoubleTalk, c.rate, c.hop);
  const std::vector<float> outNearAlone =
      RunAsMicPath(std::vector<float>(total, 0.0f), micNearAlone, c.rate, c.hop);
  ASSERT_EQ(outEcho.size(), total) << "aecInit refused " << c.rate << " Hz with a hop of " << c.hop;

  const double erle = PowerDb(micEcho, judged, total) - PowerDb(outEcho, judged, total);
  const double micSdr = SiSdr(Part(nearVoice, judged), Part(micDoubleTalk, judged));
  const double outSdr = SiSdr(Part(outNearAlone, judged), Part(outDoubleTalk, judged));
  std::printf(
      "[echo] %d Hz, hop %d, direct path %.0f ms: ERLE %.1f dB; double talk SI-SDR %.1f dB in, %.1f dB out,"
      " %.1f dB cleaner\n",
      c.rate, c.hop, c.delayMs, erle, micSdr, outSdr, outSdr - micSdr);
  EXPECT_GE(erle, kMinErleDb);
  EXPECT_GE(outSdr - micSdr, kMinDoubleTalkGainDb);
}

INSTANTIATE_TEST_SUITE_P(Room, EchoQualityTest,
                         ::testing::Values(RoomCase{"Rate16000Delay10ms", 16000, 128, 10},
                                           RoomCase{"Rate16000Delay40ms", 16000, 128, 40},
                                           RoomCase{"Rate16000Delay100ms", 16000, 128, 100},
                                           RoomCase{"Rate32000Delay10ms", 32000, 256, 10},
                                           RoomCase{"Rate32000Delay40ms", 32000, 256, 40},
                                           RoomCase{"Rate32000Delay100ms", 32000, 256, 100}),
                         PrintName);

}  // namespace
