// The classical suppressors and the DTLN stage-1 model converted to the PMLN
// layout, run by ONNX Runtime itself.
#include "ModelContract.h"
#include "OrtModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

namespace {

constexpr int kStateRows = 13;   // noise, power, clean power, 9 minima, hop count
constexpr float kOverlap = 4.0f; // block / hop of both default profiles
constexpr float kGainFloor = 0.1778f;  // -15 dB

struct DefaultModel {
  const char* file;
  int blockLen;
};
const DefaultModel kDefaults[] = {{"PMLN_classical.onnx", 512}, {"PMLN_classical32.onnx", 1024}};

// One hop of the model's input: the magnitudes and phases of complex
// Gaussian bins of the given power (white noise as the runner's FFT sees it).
Tensor noiseFrame(int bins, float power, std::mt19937& rng) {
  std::normal_distribution<float> dist(0.0f, std::sqrt(power / 2.0f));
  Tensor t{{1, 1, 2 * bins}, std::vector<float>(2 * bins)};
  for (int k = 0; k < bins; ++k) {
    const float re = dist(rng), im = dist(rng);
    t.data[k] = std::hypot(re, im);
    t.data[bins + k] = std::atan2(im, re);
  }
  return t;
}

// The tool's reference run of a default model: per hop the input and the
// factors its own evaluator computed, and the state after the last hop.
struct Reference {
  std::vector<Tensor> inputs;
  std::vector<std::vector<float>> factors;
  std::vector<float> finalState;
};

Reference readReference(const std::string& path) {
  Reference ref;
  std::ifstream in(path, std::ios::binary);
  int32_t header[3] = {0, 0, 0};
  in.read(reinterpret_cast<char*>(header), sizeof(header));
  const int hops = header[0], n = header[1], stateLen = header[2];
  if (!in || hops <= 0 || n <= 0 || stateLen <= 0 || hops > 10000 || n > 100000 || stateLen > 1000000)
    return ref;
  for (int h = 0; h < hops; ++h) {
    Tensor frame{{1, 1, n}, std::vector<float>(n)};
    std::vector<float> factors(n);
    in.read(reinterpret_cast<char*>(frame.data.data()), n * sizeof(float));
    in.read(reinterpret_cast<char*>(factors.data()), n * sizeof(float));
    ref.inputs.push_back(std::move(frame));
    ref.factors.push_back(std::move(factors));
  }
  ref.finalState.resize(stateLen);
  in.read(reinterpret_cast<char*>(ref.finalState.data()), stateLen * sizeof(float));
  if (!in) return Reference{};
  return ref;
}

float median(std::vector<float> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace

TEST(ClassicalSuppressor, HasThePmlnLayout) {
  for (const DefaultModel& d : kDefaults) {
    SCOPED_TRACE(d.file);
    OrtModel model(modelPath(d.file));
    EXPECT_EQ(contractFaults(model), std::vector<std::string>{});
    if (model.inputs().size() != 2 || model.outputs().size() != 2) continue;
    const std::vector<int64_t> dims0 = {1, 1, d.blockLen + 2};
    const std::vector<int64_t> state = {1, kStateRows, 1, d.blockLen / 2 + 1};
    EXPECT_EQ(model.inputs()[0].dims, dims0);
    EXPECT_EQ(model.outputs()[0].dims, dims0);
    EXPECT_EQ(model.inputs()[1].dims, state);
    EXPECT_EQ(model.outputs()[1].dims, state);
    EXPECT_EQ(model.inputs()[0].name, "mag_phase");
    EXPECT_EQ(model.outputs()[0].name, "factors");
  }
}

// After 2.4 s of steady noise the estimate sits near the noise power, noise
// bins get the floor and a bin 40 dB above the noise passes; the factors
// carry the 1/4 of the runner's four-fold overlap and keep every phase.
TEST(ClassicalSuppressor, LearnsSteadyNoiseAndPassesAStrongBin) {
  for (const DefaultModel& d : kDefaults) {
    SCOPED_TRACE(d.file);
    OrtModel model(modelPath(d.file));
    const int bins = d.blockLen / 2 + 1;
    const float power = 0.01f * d.blockLen;
    std::mt19937 rng(11);
    Tensor state{{1, kStateRows, 1, bins}, std::vector<float>(kStateRows * bins, 0.0f)};
    std::vector<float> factors;
    for (int hop = 0; hop < 300; ++hop) {
      std::vector<Tensor> out = model.run({noiseFrame(bins, power, rng), state});
      ASSERT_EQ(out.size(), 2u);
      state.data = out[1].data;
      factors = out[0].data;
      for (size_t k = 0; k < factors.size(); ++k) {
        const float expected_max = k < static_cast<size_t>(bins) ? 1.0f / kOverlap : 1.0f;
        ASSERT_LE(factors[k], expected_max + 1e-6f) << "hop " << hop << " element " << k;
        ASSERT_GE(factors[k], k < static_cast<size_t>(bins) ? kGainFloor / kOverlap - 1e-6f : 1.0f)
            << "hop " << hop << " element " << k;
      }
    }
    std::vector<float> noise(state.data.begin(), state.data.begin() + bins);
    EXPECT_NEAR(median(noise) / power, 1.0f, 0.5f);
    EXPECT_LT(median(std::vector<float>(factors.begin(), factors.begin() + bins)) * kOverlap, 0.3f);

    Tensor strong = noiseFrame(bins, power, rng);
    const int tone = bins / 3;
    strong.data[tone] = 100.0f * std::sqrt(power);
    std::vector<Tensor> out = model.run({strong, state});
    EXPECT_GT(out[0].data[tone] * kOverlap, 0.95f);
  }
}

// The tool judged the suppressor's quality with its own evaluator of the
// graph; ONNX Runtime must compute the same, hop by hop with the state fed
// back, or that judgement says nothing about the shipped model.
TEST(ClassicalSuppressor, RuntimeMatchesTheToolsReferenceRun) {
  for (const DefaultModel& d : kDefaults) {
    SCOPED_TRACE(d.file);
    const std::string file(d.file);
    Reference ref = readReference(modelPath(file.substr(0, file.size() - 5) + ".reference.f32"));
    ASSERT_FALSE(ref.inputs.empty()) << "reference run missing or malformed";
    OrtModel model(modelPath(d.file));
    const int bins = d.blockLen / 2 + 1;
    Tensor state{{1, kStateRows, 1, bins}, std::vector<float>(kStateRows * bins, 0.0f)};
    ASSERT_EQ(ref.finalState.size(), state.data.size());
    for (size_t hop = 0; hop < ref.inputs.size(); ++hop) {
      std::vector<Tensor> out = model.run({ref.inputs[hop], state});
      ASSERT_EQ(out[0].data.size(), ref.factors[hop].size());
      for (size_t k = 0; k < out[0].data.size(); ++k)
        ASSERT_NEAR(out[0].data[k], ref.factors[hop][k], 1e-5f * std::max(1.0f, std::fabs(ref.factors[hop][k])))
            << "hop " << hop << " element " << k;
      state.data = out[1].data;
    }
    for (size_t i = 0; i < state.data.size(); ++i)
      ASSERT_NEAR(state.data[i], ref.finalState[i], 1e-4f * std::max(1.0f, std::fabs(ref.finalState[i]))) << i;
  }
}

TEST(ClassicalSuppressor, StaysFiniteInDigitalSilence) {
  for (const DefaultModel& d : kDefaults) {
    SCOPED_TRACE(d.file);
    OrtModel model(modelPath(d.file));
    const int bins = d.blockLen / 2 + 1;
    Tensor silence{{1, 1, 2 * bins}, std::vector<float>(2 * bins, 0.0f)};
    Tensor state{{1, kStateRows, 1, bins}, std::vector<float>(kStateRows * bins, 0.0f)};
    for (int hop = 0; hop < 40; ++hop) {
      std::vector<Tensor> out = model.run({silence, state});
      state.data = out[1].data;
      for (float v : out[0].data) ASSERT_TRUE(std::isfinite(v)) << "hop " << hop;
      for (float v : state.data) ASSERT_TRUE(std::isfinite(v)) << "hop " << hop;
    }
  }
}

// The converted model feeds DTLN stage 1 what the DTLN frame algorithm feeds
// it (DC magnitude 0, all magnitudes plus 1e-7), scales its mask by 0.25 and
// keeps the phases.
TEST(ConvertedDtln, MatchesStageOneOnTheDtlnInput) {
  const std::string converted = modelPath("dtln_pmln_512.onnx");
  const std::string original = std::string(SIL_DTLN_MODELS_DIR) + "/model_1.onnx";
  if (!std::ifstream(converted) || !std::ifstream(original))
    GTEST_SKIP() << "no DTLN stage-1 model at " << original;
  OrtModel wrapped(converted);
  OrtModel stage1(original);
  EXPECT_EQ(contractFaults(wrapped), std::vector<std::string>{});
  ASSERT_EQ(wrapped.inputs().size(), 2u);
  EXPECT_EQ(wrapped.inputs()[0].dims, (std::vector<int64_t>{1, 1, 514}));
  EXPECT_EQ(wrapped.outputs()[0].dims, (std::vector<int64_t>{1, 1, 514}));

  std::mt19937 rng(5);
  Tensor stateW{{1, 2, 128, 2}, std::vector<float>(512, 0.0f)};
  Tensor stateD = stateW;
  for (int hop = 0; hop < 3; ++hop) {
    SCOPED_TRACE("hop " + std::to_string(hop));
    Tensor in = noiseFrame(257, 4.0f, rng);
    Tensor mag{{1, 1, 257}, std::vector<float>(in.data.begin(), in.data.begin() + 257)};
    mag.data[0] = 0.0f;
    for (float& m : mag.data) m += 1e-7f;
    std::vector<Tensor> w = wrapped.run({in, stateW});
    std::vector<Tensor> s = stage1.run({mag, stateD});
    ASSERT_EQ(w[0].data.size(), 514u);
    for (int k = 0; k < 257; ++k) {
      ASSERT_NEAR(w[0].data[k], 0.25f * s[0].data[k], 1e-6f) << "bin " << k;
      ASSERT_EQ(w[0].data[257 + k], 1.0f) << "phase " << k;
    }
    for (size_t i = 0; i < s[1].data.size(); ++i) ASSERT_NEAR(w[1].data[i], s[1].data[i], 1e-6f) << i;
    stateW.data = w[1].data;
    stateD.data = s[1].data;
  }
}

// The trained defaults, when the build has them (else the classical
// suppressor stands in under their names): the PMLN contract with fixed
// dimensions, and a state the runner's bound buffers can hold.
TEST(TrainedSuppressor, MeetsThePmlnContract) {
  const DefaultModel trained[] = {{"PMLN_model", 512}, {"PMLN_model32", 1024}};
  for (const DefaultModel& d : trained) {
    SCOPED_TRACE(d.file);
    if (!std::ifstream(modelPath(std::string(d.file) + ".runner_reference.f32")))
      GTEST_SKIP() << "no trained models: the classical suppressor stands in";
    OrtModel model(modelPath(std::string(d.file) + ".onnx"));
    EXPECT_EQ(contractFaults(model), std::vector<std::string>{});
    ASSERT_EQ(model.inputs().size(), 2u);
    const std::vector<int64_t> dims0 = {1, 1, d.blockLen + 2};
    EXPECT_EQ(model.inputs()[0].dims, dims0);
    EXPECT_EQ(model.outputs()[0].dims, dims0);
    EXPECT_EQ(model.inputs()[1].dims, model.outputs()[1].dims);
    int64_t state = 1;
    for (int64_t v : model.inputs()[1].dims) state *= v;
    EXPECT_GT(state, 0);
    EXPECT_LT(state, 100000);
    EXPECT_EQ(tensorNames(Kind::MagPhase),
              (std::vector<std::string>{model.inputs()[0].name, model.inputs()[1].name, model.outputs()[0].name,
                                        model.outputs()[1].name}));
  }
}
