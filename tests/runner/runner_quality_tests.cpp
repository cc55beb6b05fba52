// Suppression quality of real models through the runner: SI-SDR of the
// output against the clean speech (after removing the runner's delay),
// against that of the noisy input.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "DTLN-onnx.h"
#include "RunnerTestSupport.h"
#include "SpeechQuality.h"

namespace {

// Scores real suppression models by how much they raise the SI-SDR of noisy speech. Each case
// takes cached clean speech, cuts it to whole hops, mixes in seeded noise at a set level and feeds
// the result through a new runner hop by hop. The noisy input and the aligned output are both
// measured against the same clean signal, and their difference must reach the case's minimum.
// Missing speech or missing DTLN files skip the case, whereas a missing API table fails it.
enum class Noise { kWhite, kPink };

struct QualityCase {
  const char* name;
  int type;
  int rate, blockLen, blockShift;
  bool dtlnModels;    // the DTLN authors' models, else the classical suppressor
  const char* model;  // classical suppressor file stem
  Noise noise;
  double snrDb;
  double minimumGainDb;
};

std::string PrintName(const ::testing::TestParamInfo<QualityCase>& info) { return info.param.name; }
void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.name; }

// The result is made once per rate and shared by later cases. An empty result is cached as well,
// together with its reason, so a failed attempt is not repeated. The returned reference stays
// valid because std::map does not move its elements on insertion.
const std::vector<float>& Speech(int rate, std::string* why) {
  static std::map<int, std::vector<float>> cache;
  static std::map<int, std::string> reasons;
  auto it = cache.find(rate);
  if (it == cache.end()) it = cache.emplace(rate, MakeTestSpeech(rate, &reasons[rate])).first;
  *why = reasons[rate];
  return it->second;
}

class QualityTest : public ::testing::TestWithParam<QualityCase> {};

TEST_P(QualityTest, ImprovesSiSdr) {
  const QualityCase& c = GetParam();
  std::string why;
  const std::vector<float>& speech = Speech(c.rate, &why);
  if (speech.empty()) GTEST_SKIP() << "no test speech: " << why;
  std::wstring path1, path2;
  if (c.dtlnModels) {
    path1 = DtlnModelPath("model_1.onnx");
    path2 = DtlnModelPath("model_2.onnx");
    if (path1.empty() || path2.empty()) GTEST_SKIP() << "the DTLN models are not in " SIL_DTLN_MODELS_DIR;
  } else {
    path1 = TestModelPath(c.model);
  }
  const OrtApi* api = TestOrtApi(&why);
  ASSERT_NE(api, nullptr) << why;

  // Whole hops only, and one block of silence at the end to flush the delay.
  const size_t hop = static_cast<size_t>(c.blockShift);
  std::vector<float> clean(speech);
  clean.resize((clean.size() / hop) * hop);
  const std::vector<float> noise = c.noise == Noise::kWhite ? WhiteNoise(clean.size(), 1234)
                                                            : PinkNoise(clean.size(), 1234);
  std::vector<float> noisy = MixAtSnr(clean, noise, c.snrDb);
  // The padding is a whole number of hops, 512 = 4 * 128 or 1024 = 4 * 256, so the length stays
  // divisible by the hop. It exceeds the delay of three hops, so the last speech samples still
  // come out.
  noisy.resize(noisy.size() + c.blockLen, 0.0f);

  DTLNRunner runner(false, api, c.blockLen, c.blockShift, false, c.type, stderr);
  ASSERT_EQ(runner.InitForModelType(path1.c_str(), path2.empty() ? nullptr : path2.c_str(), 0), kRunnerOk);
  const std::vector<float> output = RunHops(runner, noisy);

  // The silent tail is left out here, since the clean signal has no counterpart for it.
  const double before = SiSdr(clean, std::vector<float>(noisy.begin(), noisy.begin() + clean.size()));
  size_t delay = 0;
  const double after = AlignedSiSdr(clean, output, 2 * static_cast<size_t>(c.blockLen), &delay);
  printf("%s: SI-SDR %.2f dB -> %.2f dB (gain %.2f dB, delay %zu samples)\n", c.name, before, after,
         after - before, delay);
  RecordProperty("si_sdr_gain_db", std::to_string(after - before));
  // The measured delay must be the overlap itself: 512 - 128 = 384 samples, or 1024 - 256 = 768 at
  // 32 kHz. A good gain found at another offset still fails the case.
  EXPECT_EQ(delay, static_cast<size_t>(c.blockLen - c.blockShift));
  EXPECT_GE(after - before, c.minimumGainDb);
}

INSTANTIATE_TEST_SUITE_P(
    Models, QualityTest,
    ::testing::Values(
        QualityCase{"DtlnWhite0dB", kModelTypeDTLN, 16000, 512, 128, true, nullptr, Noise::kWhite, 0.0, 6.0},
        QualityCase{"DtlnPink0dB", kModelTypeDTLN, 16000, 512, 128, true, nullptr, Noise::kPink, 0.0, 6.0},
        QualityCase{"ClassicalWhite5dB16k", kModelTypePMLN, 16000, 512, 128, false, "PMLN_classical", Noise::kWhite,
                    5.0, 3.0},
        QualityCase{"ClassicalWhite5dB32k", kModelTypePMLN, 32000, 1024, 256, false, "PMLN_classical32",
                    Noise::kWhite, 5.0, 3.0}),
    PrintName);

}  // namespace
