// The generated test models: each offers the tensors of its model type and
// computes what its name says, so runner tests can predict their results.
#include "ModelContract.h"
#include "OrtModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// The product 1 * 2 * 128 * 2 is 512, the element count written out wherever a state tensor is
// filled below; the two have to change together.
const std::vector<int64_t> kStateDims = {1, 2, 128, 2};

// Each call advances the caller's generator, so successive tensors differ while a fixed seed
// repeats the same sequence on every run.
std::vector<float> randomValues(size_t n, std::mt19937& rng, float lo = -1.0f, float hi = 1.0f) {
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

struct Generated {
  std::string file;
  ModelType type;
  int blockLen;
};

// Pairs each block length with each model type and builds the file name from the pair: prefix
// "const_", suffix "_0.5", type pmln and block 512 give "const_pmln_512_0.5.onnx". An empty `only`
// keeps every type; a name in it that matches no type is silently ignored.
std::vector<Generated> generated(const std::string& prefix, const std::string& suffix,
                                 const std::vector<std::string>& only = {}) {
  std::vector<Generated> list;
  for (int blockLen : blockLengths())
    for (const ModelType& t : modelTypes()) {
      if (!only.empty() && std::find(only.begin(), only.end(), t.name) == only.end()) continue;
      list.push_back({prefix + t.name + "_" + std::to_string(blockLen) + suffix + ".onnx", t, blockLen});
    }
  return list;
}

// The factor the runner takes from output element k: PM2LN squares and
// doubles the magnitude half.
float runnerFactor(const ModelType& type, int blockLen, const std::vector<float>& out, size_t k) {
  // Block 512 gives 257 bins: elements 0 to 256 are the magnitude half, the phase half starts at
  // 257.
  const size_t bins = blockLen / 2 + 1;
  // An output of 0.5 stays 0.5 here (2 * 0.25), while a factor of 1 needs an output of about
  // 0.7071.
  if (std::string(type.name) == "pm2ln" && k < bins) return 2.0f * out[k] * out[k];
  return out[k];
}

}  // namespace

TEST(TestModels, OfferTheTensorsOfTheirModelType) {
  std::vector<Generated> all = generated("identity_", "");
  for (const Generated& g : generated("const_", "_0.5")) all.push_back(g);
  for (const Generated& g : generated("count_", "", {"stln", "pmln"})) all.push_back(g);
  for (const Generated& g : all) {
    SCOPED_TRACE(g.file);
    OrtModel model(modelPath(g.file));
    EXPECT_EQ(contractFaults(model), std::vector<std::string>{});
    // The expectation above does not stop the test, and the indexing below needs two tensors on
    // each side. Skipping just this model lets the remaining ones still be checked.
    if (model.inputs().size() != 2 || model.outputs().size() != 2) continue;
    const std::vector<std::string> names = tensorNames(g.type.kind);
    const std::vector<int64_t> dims0 = {1, 1, tensor0Length(g.type.kind, g.blockLen)};
    EXPECT_EQ(model.inputs()[0].name, names[0]);
    EXPECT_EQ(model.inputs()[1].name, names[1]);
    EXPECT_EQ(model.outputs()[0].name, names[2]);
    EXPECT_EQ(model.outputs()[1].name, names[3]);
    EXPECT_EQ(model.inputs()[0].dims, dims0);
    EXPECT_EQ(model.outputs()[0].dims, dims0);
    EXPECT_EQ(model.inputs()[1].dims, kStateDims);
    EXPECT_EQ(model.outputs()[1].dims, kStateDims);
  }
}

// identity: the runner gets its input back (a mask or factors of 1, the time
// block itself); const: a magnitude factor (or time block) of 0.5. Phases are
// kept (factor 1) and the state is copied.
TEST(TestModels, ComputeWhatTheirNamesSay) {
  struct Case {
    std::string prefix, suffix;
    float value;
  };
  std::mt19937 rng(7);
  for (const Case& c : {Case{"identity_", "", 1.0f}, Case{"const_", "_0.5", 0.5f}}) {
    for (const Generated& g : generated(c.prefix, c.suffix)) {
      SCOPED_TRACE(g.file);
      OrtModel model(modelPath(g.file));
      const int n = tensor0Length(g.type.kind, g.blockLen);
      // Drawn from zero upwards because a magnitude cannot be negative; the state below takes both
      // signs.
      Tensor in{{1, 1, n}, randomValues(n, rng, 0.0f, 3.0f)};
      Tensor state{kStateDims, randomValues(512, rng)};
      std::vector<Tensor> out = model.run({in, state});
      ASSERT_EQ(out.size(), 2u);
      // Also bounds the loop below, which reads in.data at the same index as the output.
      ASSERT_EQ(out[0].data.size(), static_cast<size_t>(n));
      const size_t bins = g.blockLen / 2 + 1;
      for (size_t k = 0; k < out[0].data.size(); ++k) {
        float expected = c.value;
        // Later cases override c.value. A time model echoes its input only under identity; under
        // const it gives 0.5 like the rest. For const with block 512, a magnitude-phase model is
        // expected to give 0.5 at k = 256 and 1 at k = 257.
        if (g.type.kind == Kind::Time && c.value == 1.0f) expected = in.data[k];
        if (g.type.kind == Kind::MagPhase && k >= bins) expected = 1.0f;
        // The tolerance absorbs float rounding, for instance from squaring 0.7071. The assertion
        // ends the test at the first wrong element rather than reporting hundreds.
        ASSERT_NEAR(runnerFactor(g.type, g.blockLen, out[0].data, k), expected, 1e-6f) << "element " << k;
      }
      // Compared exactly, since a plain copy involves no rounding.
      EXPECT_EQ(out[1].data, state.data);
    }
  }
}

// Fed back from a zero state, run n outputs n everywhere: the runner test
// sees whether it carries the state over.
TEST(TestModels, CountModelsCountTheRuns) {
  for (const Generated& g : generated("count_", "", {"stln", "pmln"})) {
    SCOPED_TRACE(g.file);
    OrtModel model(modelPath(g.file));
    const int n = tensor0Length(g.type.kind, g.blockLen);
    // 0.25 equals none of the expected counts, so a model that merely echoed its input would fail.
    Tensor in{{1, 1, n}, std::vector<float>(n, 0.25f)};
    Tensor state{kStateDims, std::vector<float>(512, 0.0f)};
    for (int run = 1; run <= 3; ++run) {
      std::vector<Tensor> out = model.run({in, state});
      ASSERT_EQ(out.size(), 2u);
      // Exact comparison is sound because small whole numbers have exact float values.
      EXPECT_EQ(out[0].data, std::vector<float>(n, static_cast<float>(run))) << "run " << run;
      EXPECT_EQ(out[1].data, std::vector<float>(512, static_cast<float>(run))) << "run " << run;
      // Without this hand-over each run would start from zeros again and run 2 would give 1
      // instead of 2.
      state.data = out[1].data;
    }
  }
}

// Every fault model loads and breaks the contract in exactly its own way, so
// a runner test that uses it sees the one fault it is after.
TEST(FaultModels, EachBreaksTheContractInItsOwnWay) {
  struct Case {
    const char* file;
    // The complete expected list, compared in order, so an additional fault fails the case too. An
    // empty list means the model keeps the contract, whatever its tensors are called.
    std::vector<std::string> faults;
  };
  const std::vector<Case> cases = {
      {"bad_one_input.onnx", {"input count 1"}},
      {"bad_three_inputs.onnx", {"input count 3"}},
      {"bad_three_outputs.onnx", {"output count 3"}},
      {"bad_rank_input0.onnx", {"input 0 rank 2", "output 0 rank 2"}},
      {"bad_rank4_input0.onnx", {"input 0 rank 4", "output 0 rank 4"}},
      {"bad_rank_state.onnx", {"input 1 rank 3", "output 1 rank 3"}},
      {"bad_rank5_state.onnx", {"input 1 rank 5", "output 1 rank 5"}},
      {"bad_type_input0.onnx", {"input 0 type 11", "output 0 type 11"}},
      {"bad_type_state.onnx", {"input 1 type 11", "output 1 type 11"}},
      {"bad_state_mismatch.onnx", {"state dims differ"}},
      {"bad_dynamic_state.onnx", {"input 1 free dimension", "output 1 free dimension"}},
      {"names_abcd.onnx", {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    OrtModel model(modelPath(cases[i].file));
    EXPECT_EQ(contractFaults(model), cases[i].faults);
  }
  // The fault text only says that the dims differ; this pins down how, with 64 in the output state
  // where the usual shape has 128.
  OrtModel mismatch(modelPath("bad_state_mismatch.onnx"));
  EXPECT_EQ(mismatch.outputs()[1].dims, (std::vector<int64_t>{1, 2, 64, 2}));
  // A free dimension is reported as -1.
  OrtModel dynamic(modelPath("bad_dynamic_state.onnx"));
  EXPECT_EQ(dynamic.inputs()[1].dims, (std::vector<int64_t>{1, 2, -1, 2}));
}

TEST(FaultModels, NamesModelHasKnownNamesAndEchoesItsInputs) {
  OrtModel model(modelPath("names_abcd.onnx"));
  ASSERT_EQ(model.inputs().size(), 2u);
  ASSERT_EQ(model.outputs().size(), 2u);
  EXPECT_EQ(model.inputs()[0].name, "a");
  EXPECT_EQ(model.inputs()[1].name, "b");
  EXPECT_EQ(model.outputs()[0].name, "c");
  EXPECT_EQ(model.outputs()[1].name, "d");
  EXPECT_EQ(model.inputs()[0].dims, (std::vector<int64_t>{1, 1, 257}));
  EXPECT_EQ(model.outputs()[1].dims, kStateDims);

  // Both tensors come from one generator in turn, so their contents differ and each output can be
  // matched to its own input.
  std::mt19937 rng(3);
  Tensor a{{1, 1, 257}, randomValues(257, rng)};
  Tensor b{kStateDims, randomValues(512, rng)};
  std::vector<Tensor> out = model.run({a, b});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].data, a.data);
  EXPECT_EQ(out[1].data, b.data);
}
