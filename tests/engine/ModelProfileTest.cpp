/*
 * Checks how the engine turns configuration text into block sizes, model types, window flags,
 * sample rates, strengths and power flags. The table test loads one case's lines into the engine's
 * config, calls ApplyConfiguration, and compares a snapshot of the resulting fields with a base
 * profile altered by that case. The other tests cover the model paths, the power flags across two
 * configurations, the choice of profile by sampling rate, and the configuration that ships. The
 * power flags are globals beside the engine object, so a snapshot joins both and a reset has to
 * cover both.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EngineFixture.h"

namespace {

// The engine fields the configuration sets, compared field by field.
struct Profile {
  // What ApplyConfiguration returned: 0 when it ran through, -1 when a value stopped it.
  int result;
  // The suffixes 1 and 2 mark the two stored profiles, and the bare name marks the one in use. In
  // kWorking the bare sizes are 512 and 128, the same as profile 1.
  int blockLen1, blockShift1, blockLen2, blockShift2, blockLen, blockShift;
  int modelType1, modelType2, modelType;
  bool useHann1, useHann2, useHann;
  int sampleRate1, sampleRate2, sampleRate;
  bool aecOn;
  float strengthMic, strengthSpkr;
  bool powerSaver, powerMode, silenceGate;
};

// The braces fill Profile by position, so this order must follow the declaration. Two swapped
// integers would still compile and then compare the wrong fields.
Profile Read(const CSILonnxLib& e, int result) {
  return {result, e.blockLen1, e.blockShift1, e.blockLen2, e.blockShift2, e.blockLen, e.blockShift,
          e.modelType1, e.modelType2, e.modelType, e.useHann1, e.useHann2, e.useHann,
          e.sampleRate1, e.sampleRate2, e.sampleRate, e.aecOn, e.strengthMic, e.strengthSpkr,
          g_dcPowerSaver, g_dcPowerMode, g_dcSilenceGate};
}

// EXPECT_EQ does not end the test, so one run reports all differing fields, each under its own
// name through #f. A field added to Profile needs an entry here too, or a difference in it goes
// unnoticed.
void ExpectSame(const Profile& got, const Profile& want) {
#define SIL_FIELD(f) EXPECT_EQ(got.f, want.f) << #f
  SIL_FIELD(result); SIL_FIELD(blockLen1); SIL_FIELD(blockShift1); SIL_FIELD(blockLen2);
  SIL_FIELD(blockShift2); SIL_FIELD(blockLen); SIL_FIELD(blockShift); SIL_FIELD(modelType1);
  SIL_FIELD(modelType2); SIL_FIELD(modelType); SIL_FIELD(useHann1); SIL_FIELD(useHann2);
  SIL_FIELD(useHann); SIL_FIELD(sampleRate1); SIL_FIELD(sampleRate2); SIL_FIELD(sampleRate);
  SIL_FIELD(aecOn); SIL_FIELD(strengthMic); SIL_FIELD(strengthSpkr); SIL_FIELD(powerSaver);
  SIL_FIELD(powerMode); SIL_FIELD(silenceGate);
#undef SIL_FIELD
}

// A working configuration (all four sizes) with everything else at its default.
const Profile kWorking = {0, 512, 128, 1024, 256, 512, 128, 5, 5, 5, false, false, false,
                          16000, 32000, 16000, true, 1.0f, 1.0f, false, false, false};
// A fresh engine before any configuration.
const Profile kFresh = {0, 512, 128, 1024, 256, 0, 0, 4, 4, 4, false, false, false,
                        16000, 32000, 16000, false, 1.0f, 1.0f, false, false, false};

// One row of the table: the text to load and the outcome, written as the difference from a known
// profile so that a row shows just what its lines alter.
struct ProfileCase {
  const char* what;
  std::string file;  // lines read after defaults
  Profile base;
  // Edits a copy of base in place; an empty body means the base is expected as it is.
  std::function<void(Profile&)> change;
};

// The rows also pin the order of the steps, because values read before a failure stay. With
// BLOCK_SIZE1:256, DATA_SIZE1:64 and BLOCK_SIZE2:2048 but no second hop, the result is -1,
// blockShift2 is 0, and the current blockLen is still 0. A bad sample rate leaves aecOn false
// while a bad strength leaves it true, so the rates are read before the echo switch and the
// strengths after it.
const std::vector<ProfileCase>& Cases() {
  static const std::vector<ProfileCase> cases = {
      {"working sizes, defaults otherwise", kWorkingConfig, kWorking, [](Profile&) {}},
      {"no sizes: block size 1 reads 0 and nothing else happens", "", kFresh,
       [](Profile& p) { p.result = -1; p.blockLen1 = 0; }},
      {"no hop 1: stops after it", "BLOCK_SIZE1:256\n", kFresh,
       [](Profile& p) { p.result = -1; p.blockLen1 = 256; p.blockShift1 = 0; }},
      {"profile 2 hop missing: current profile untouched", "BLOCK_SIZE1:256\nDATA_SIZE1:64\nBLOCK_SIZE2:2048\n",
       kFresh, [](Profile& p) { p.result = -1; p.blockLen1 = 256; p.blockShift1 = 64; p.blockLen2 = 2048; p.blockShift2 = 0; }},
      {"four-digit sizes are read whole", std::string(kWorkingConfig) + "BLOCK_SIZE2:2048\nDATA_SIZE2:1024\n",
       kWorking, [](Profile& p) { p.blockLen2 = 2048; p.blockShift2 = 1024; }},
      {"numbers: leading blanks skipped, trailing text ignored", "BLOCK_SIZE1: 384\nDATA_SIZE1:96ms\nBLOCK_SIZE2:1024\nDATA_SIZE2:+256\n",
       kWorking, [](Profile& p) { p.blockLen1 = p.blockLen = 384; p.blockShift1 = p.blockShift = 96; }},
      {"Hann 'Yes' stays off", std::string(kWorkingConfig) + "HANN_WINDOW:Yes\n", kWorking, [](Profile&) {}},
      {"Hann 'yes' on, profile 1", std::string(kWorkingConfig) + "HANN_WINDOW:yes\n", kWorking,
       [](Profile& p) { p.useHann1 = p.useHann = true; }},
      {"Hann 'yes' on, profile 2 only", std::string(kWorkingConfig) + "HANN_WINDOW2:yesplease\n", kWorking,
       [](Profile& p) { p.useHann2 = true; }},
      {"AEC 'yes' is off", std::string(kWorkingConfig) + "ENABLE_AEC:yes\n", kWorking, [](Profile& p) { p.aecOn = false; }},
      {"AEC ' Yes' is off", std::string(kWorkingConfig) + "ENABLE_AEC: Yes\n", kWorking, [](Profile& p) { p.aecOn = false; }},
      {"model types by keyword", std::string(kWorkingConfig) + "MODEL_TYPE1:DTLN\nMODEL_TYPE2:STLN\n", kWorking,
       [](Profile& p) { p.modelType1 = p.modelType = 1; p.modelType2 = 2; }},
      {"PHMA suffices for PHMAG", std::string(kWorkingConfig) + "MODEL_TYPE:PHMA\nMODEL_TYPE2:PHMAGIC\n", kWorking,
       [](Profile& p) { p.modelType1 = p.modelType = 4; p.modelType2 = 4; }},
      {"PM2LN for profile 2 only", std::string(kWorkingConfig) + "MODEL_TYPE1:PM2LN\nMODEL_TYPE2:PM2LN\n", kWorking,
       [](Profile& p) { p.modelType1 = p.modelType = 4; p.modelType2 = 6; }},
      {"unknown or lower-case keyword leaves the type", std::string(kWorkingConfig) + "MODEL_TYPE1:pmln\nMODEL_TYPE2:XYZ\n",
       kWorking, [](Profile& p) { p.modelType1 = p.modelType = 4; p.modelType2 = 4; }},
      {"strengths 50 and 80", std::string(kWorkingConfig) + "ANS_STRENGTHMIC:50\nANS_STRENGTHSPKR:80\n", kWorking,
       [](Profile& p) { p.strengthMic = 0.5f; p.strengthSpkr = 0.8f; }},
      {"strengths both or neither", std::string(kWorkingConfig) + "ANS_STRENGTHMIC:50\nANS_STRENGTHSPKR:abc\n", kWorking,
       [](Profile& p) { p.result = -1; }},
      {"sample rate 1 not a number: stops before the flags", std::string(kWorkingConfig) + "SAMPLE_RATE1:NA\nDC_POWERSAVER:On\n",
       kWorking, [](Profile& p) { p.result = -1; p.sampleRate1 = 0; p.sampleRate = 16000; p.aecOn = false; }},
      {"sample rate 2 not a number", std::string(kWorkingConfig) + "SAMPLE_RATE2:x\n", kWorking,
       [](Profile& p) { p.result = -1; p.sampleRate2 = 0; p.aecOn = false; }},
      {"sample rate 1 becomes the current rate", std::string(kWorkingConfig) + "SAMPLE_RATE:48000\n", kWorking,
       [](Profile& p) { p.sampleRate1 = p.sampleRate = 48000; }},
      {"DC On", std::string(kWorkingConfig) + "DC_POWERSAVER:On\n", kWorking, [](Profile& p) { p.powerSaver = true; }},
      {"DC 'On ' sets nothing", std::string(kWorkingConfig) + "DC_POWERSAVER:On \n", kWorking, [](Profile&) {}},
      {"DC Test", std::string(kWorkingConfig) + "DC_POWERSAVER:Test\n", kWorking,
       [](Profile& p) { p.powerSaver = p.powerMode = true; }},
      {"DC TVAD", std::string(kWorkingConfig) + "DC_POWERSAVER:TVAD\n", kWorking,
       [](Profile& p) { p.powerMode = p.silenceGate = true; }},
      {"DC TVADC", std::string(kWorkingConfig) + "DC_POWERSAVER:TVADC\n", kWorking,
       [](Profile& p) { p.powerSaver = p.powerMode = p.silenceGate = true; }},
      {"DC Off", std::string(kWorkingConfig) + "DC_POWERSAVER:Off\n", kWorking, [](Profile&) {}},
  };
  // The table is built on the first call and kept, so the test can index it again and again
  // without copying a row.
  return cases;
}

class ModelProfile : public EngineFixture {};

// One test body runs all the rows, so the fixture's own setup happens once and each round has to
// restore the starting state itself.
TEST_F(ModelProfile, ConfigurationTable) {
  for (size_t i = 0; i < Cases().size(); ++i) {
    const ProfileCase& tc = Cases()[i];
    // Adds the row's number and text to failures raised inside ExpectSame, which would otherwise
    // point at the same lines for each row.
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << tc.what);
    ResetEngineForTesting();
    // The configuration sets these flags but does not clear them. The Test row leaves
    // g_dcPowerSaver true, and the TVAD row right after it expects false.
    g_dcPowerMode = g_dcPowerSaver = g_dcSilenceGate = false;
    CSILonnxLib& e = engine();
    const TempFolder dir;
    // Load returns false for an empty file, so the row without text skips it and runs on the
    // defaults. Their block size is "NA", which reads as 0 and gives -1.
    if (!tc.file.empty()) {
      ASSERT_TRUE(e.config.Load(dir.write("c.silcfg", tc.file).c_str()));
    }
    const int result = e.ApplyConfiguration();
    // A copy, because the base profiles are shared by many rows.
    Profile want = tc.base;
    tc.change(want);
    ExpectSame(Read(e, result), want);
  }
}

TEST_F(ModelProfile, ModelFilesAreTheNamesInTheConfigurationFolder) {
  CSILonnxLib& e = engine();
  // The folder text ends in a slash because the expected paths are this text followed directly by
  // the file name. It is set before ApplyConfiguration, which builds the paths.
  std::snprintf(e.configDir, kPathChars, "%s", "/sys/root/System32/Orvane/SIL/");
  const TempFolder dir;
  ASSERT_TRUE(e.config.Load(dir.write("c.silcfg", kWorkingConfig).c_str()));
  ASSERT_EQ(e.ApplyConfiguration(), 0);
  EXPECT_EQ(e.modelPath1, L"/sys/root/System32/Orvane/SIL/PMLN_model.onnx");
  EXPECT_EQ(e.modelPath2, L"/sys/root/System32/Orvane/SIL/PMLN_model32.onnx");
  // This file holds names only. The sizes from c.silcfg are still in config, which is why the next
  // ApplyConfiguration returns 0 again.
  ASSERT_TRUE(e.config.Load(dir.write("d.silcfg", "MODEL_NAME1:a.onnx\nMODEL_NAME2:b.onnx\n").c_str()));
  ASSERT_EQ(e.ApplyConfiguration(), 0);
  EXPECT_EQ(e.modelPath1, L"/sys/root/System32/Orvane/SIL/a.onnx");
  EXPECT_EQ(e.modelPath2, L"/sys/root/System32/Orvane/SIL/b.onnx");
}

// Off means "set nothing", not "clear". After TVADC has raised all three flags, a later Off leaves
// them raised, so lowering them takes a direct write to the globals.
TEST_F(ModelProfile, PowerFlagsAreNeverClearedByTheConfiguration) {
  CSILonnxLib& e = engine();
  const TempFolder dir;
  ASSERT_TRUE(e.config.Load(dir.write("a.silcfg", std::string(kWorkingConfig) + "DC_POWERSAVER:TVADC\n").c_str()));
  e.ApplyConfiguration();
  ASSERT_TRUE(e.config.Load(dir.write("b.silcfg", "DC_POWERSAVER:Off\n").c_str()));
  e.ApplyConfiguration();
  EXPECT_TRUE(g_dcPowerSaver);
  EXPECT_TRUE(g_dcPowerMode);
  EXPECT_TRUE(g_dcSilenceGate);
}

// Profile 2 gets its own window and model type here, so the checks can tell which values a change
// of rate copies into the current profile and which it leaves alone.
TEST_F(ModelProfile, SamplingRateSelectsTheProfile) {
  CSILonnxLib& e = engine();
  const TempFolder dir;
  ASSERT_TRUE(e.config.Load(
      dir.write("c.silcfg", std::string(kWorkingConfig) + "HANN_WINDOW2:yes\nMODEL_TYPE2:PM2LN\n").c_str()));
  ASSERT_EQ(e.ApplyConfiguration(), 0);

  // 32000 is the rate of profile 2, so its sizes 1024 and 256 and its window become current, and
  // both paths are asked to restart.
  EXPECT_EQ(e.SetSamplingRate(32000), 0);
  EXPECT_EQ(e.sampleRate, 32000);
  EXPECT_EQ(e.blockLen, 1024);
  EXPECT_EQ(e.blockShift, 256);
  EXPECT_TRUE(e.useHann);
  EXPECT_EQ(e.modelType, 5) << "the current model type stays";
  EXPECT_TRUE(e.micRestart);
  EXPECT_TRUE(e.spkrRestart);

  // Lowered by hand, so that a refused rate that still asked for a restart would show.
  e.micRestart = e.spkrRestart = false;
  // A rate has to equal one of the two profile rates exactly: 16001 is refused as firmly as 0 or
  // 44100. A refusal returns -3 and leaves rate, sizes and restart flags as they were.
  for (int rate : {0, -16000, 44100, 48000, 16001}) {
    EXPECT_EQ(e.SetSamplingRate(rate), -3) << rate;
    EXPECT_EQ(e.sampleRate, 32000) << rate;
    EXPECT_EQ(e.blockLen, 1024) << rate;
    EXPECT_FALSE(e.micRestart || e.spkrRestart) << rate;
  }

  // Going back shows that the window flag is copied in both directions, not merely switched on.
  EXPECT_EQ(e.SetSamplingRate(16000), 0);
  EXPECT_EQ(e.blockLen, 512);
  EXPECT_EQ(e.blockShift, 128);
  EXPECT_FALSE(e.useHann);
}

// The configuration the installation ships sets both default profiles.
TEST_F(ModelProfile, ShippedConfigurationApplies) {
  CSILonnxLib& e = engine();
  ASSERT_TRUE(e.config.Load(SIL_SHIPPED_CONFIG));
  const int result = e.ApplyConfiguration();
  ExpectSame(Read(e, result), kWorking);
  // The last line with a colon in the shipped file has this key. Adding a setting below it breaks
  // this check even when the resulting profile is the same.
  EXPECT_EQ(e.config.lastEntry->first, "ANS_STRENGTHSPKR");
}

}  // namespace
