/*
 * Checks the configuration parser: its key table, its defaults, its line syntax and what a later
 * load leaves in place. The table maps each key to a pointer to a string member, so the tests read
 * a setting as config.*setting, and two spellings of one key share a pointer. Load writes the
 * settings a file names and leaves the others alone, so values build up in one object over several
 * loads. The lastEntry iterator points into that shared table, with end() standing for no known
 * key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "engine/SILConfig.h"

namespace {

// Settings by one of their key names, for readable expectations.
using Expected = std::map<std::string, std::string>;

// The keys in changed must exist in the key table, because FileSyntax looks them up with at(),
// which throws for an unknown one. Either spelling of a setting will do.
struct SyntaxCase {
  const char* what;
  std::string file;
  Expected changed;  // every other setting keeps its default
};

// Values are expected as raw text: the blank in " Yes" stays and an empty value replaces the
// default, but the CR of a CR LF line end is dropped. Lines that name no known key are skipped
// without failing the load.
const std::vector<SyntaxCase>& SyntaxCases() {
  static const std::vector<SyntaxCase> cases = {
      {"one alias line", "BLOCK_SIZE:512", {{"BLOCK_SIZE1", "512"}}},
      {"later alias line wins", "MODEL_TYPE:DTLN\nMODEL_TYPE1:STLN\n", {{"MODEL_TYPE1", "STLN"}}},
      {"later suffixed line loses to a later alias",
       "HANN_WINDOW1:yes\nHANN_WINDOW:no\n",
       {{"HANN_WINDOW1", "no"}}},
      {"space after the colon is kept", "ENABLE_AEC: Yes\n", {{"ENABLE_AEC", " Yes"}}},
      {"split at the first colon only", "SOURCE:C:\\audio\\in.wav\n", {{"SOURCE", "C:\\audio\\in.wav"}}},
      {"keys are case-sensitive", "enable_aec:No\n", {}},
      {"a key with a space before the colon is unknown", "ENABLE_AEC :No\n", {}},
      {"a line without a colon is ignored", "DC_POWERSAVER\nDC_POWERSAVER On\n", {}},
      {"CR LF line ends",
       "BLOCK_SIZE1:512\r\nDATA_SIZE1:128\r\nMODEL_NAME2:m.onnx\r\n",
       {{"BLOCK_SIZE1", "512"}, {"DATA_SIZE1", "128"}, {"MODEL_NAME2", "m.onnx"}}},
      {"no line end at the end of the file", "SAMPLE_RATE2:48000", {{"SAMPLE_RATE2", "48000"}}},
      {"empty value", "MODEL_NAME1:\n", {{"MODEL_NAME1", ""}}},
      {"empty lines and unknown keys among settings",
       "\n\nFOO:bar\n# comment:x\nDIRECTML:Yes\n",
       {{"DIRECTML", "Yes"}}},
      {"every other key",
       "SOURCE_TYPE:a\nSINK:b\nSINK_TYPE:c\nDATA_SIZE:d\nSAMPLE_RATE:e\nBLOCK_SIZE2:f\n"
       "DATA_SIZE2:g\nMODEL_TYPE2:h\nHANN_WINDOW2:i\nCONTROL_PANEL:j\nDC_POWERSAVER:k\n"
       "ANS_STRENGTHMIC:l\nANS_STRENGTHSPKR:m\n",
       {{"SOURCE_TYPE", "a"},
        {"SINK", "b"},
        {"SINK_TYPE", "c"},
        {"DATA_SIZE1", "d"},
        {"SAMPLE_RATE1", "e"},
        {"BLOCK_SIZE2", "f"},
        {"DATA_SIZE2", "g"},
        {"MODEL_TYPE2", "h"},
        {"HANN_WINDOW2", "i"},
        {"CONTROL_PANEL", "j"},
        {"DC_POWERSAVER", "k"},
        {"ANS_STRENGTHMIC", "l"},
        {"ANS_STRENGTHSPKR", "m"}}},
  };
  return cases;
}

// The 28 keys exceed the 23 settings by five, the unsuffixed spellings of block size, data size,
// model type, sample rate and window, which lead to profile 1. MODEL_NAME has no such short form,
// so a line using it is an unknown key.
TEST(SILConfig, KeyTableHoldsTheTwentyEightKeysOverTwentyThreeSettings) {
  const SILConfig::KeyTable& keys = SILConfig::Keys();
  EXPECT_EQ(keys.size(), 28u);
  std::vector<SILConfig::Setting> settings;
  for (const auto& entry : keys) {
    // A linear search, because pointers to members can be compared for equality but have no order,
    // which rules out a std::set.
    if (std::find(settings.begin(), settings.end(), entry.second) == settings.end())
      settings.push_back(entry.second);
  }
  EXPECT_EQ(settings.size(), 23u);
  EXPECT_EQ(keys.count("MODEL_NAME"), 0u);
  EXPECT_EQ(keys.at("BLOCK_SIZE"), keys.at("BLOCK_SIZE1"));
  EXPECT_EQ(keys.at("HANN_WINDOW"), keys.at("HANN_WINDOW1"));
}

TEST(SILConfig, Defaults) {
  const SILConfig c;
  // The members are read directly here, so this check does not lean on the key table being right.
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {c.source, "NA"},
      {c.sourceType, "FILE"},
      {c.sink, "NA"},
      {c.sinkType, "DEVICE"},
      {c.blockSize1, "NA"},
      {c.dataSize1, "NA"},
      {c.modelName1, "PMLN_model.onnx"},
      {c.modelType1, "PMLN"},
      {c.sampleRate1, "16000"},
      {c.hannWindow1, "No"},
      {c.blockSize2, "NA"},
      {c.dataSize2, "NA"},
      {c.modelName2, "PMLN_model32.onnx"},
      {c.modelType2, "PMLN"},
      {c.sampleRate2, "32000"},
      {c.hannWindow2, "No"},
      {c.directML, "No"},
      {c.controlPanel, "No"},
      {c.dcPowerSaver, "Off"},
      {c.enableAEC, "Yes"},
      {c.ansStrengthMic, "100"},
      {c.ansStrengthSpkr, "100"},
  };
  for (size_t i = 0; i < defaults.size(); ++i)
    EXPECT_EQ(defaults[i].first, defaults[i].second) << "field " << i;
  EXPECT_TRUE(c.lastEntry == SILConfig::Keys().end());
}

// Each case walks the whole key table, so a line that also disturbed some unrelated setting would
// be caught.
TEST(SILConfig, FileSyntax) {
  const TempFolder dir;
  const SILConfig defaults;
  for (size_t i = 0; i < SyntaxCases().size(); ++i) {
    const SyntaxCase& tc = SyntaxCases()[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << tc.what);
    // A new object for each case, since values from an earlier load would otherwise stay and look
    // like changes.
    SILConfig config;
    ASSERT_TRUE(config.Load(dir.write("case.silcfg", tc.file).c_str()));
    for (const auto& [key, setting] : SILConfig::Keys()) {
      const auto changed = tc.changed.find(key);
      if (changed != tc.changed.end()) {
        EXPECT_EQ(config.*setting, changed->second) << key;
      } else {
        // The other spelling of a changed setting must not be held to the default. When
        // BLOCK_SIZE1 is expected to be "512", the key BLOCK_SIZE is not found in changed, yet it
        // leads to the same member, so it is recognised by its pointer and skipped.
        bool aliasChanged = false;
        for (const auto& c : tc.changed) aliasChanged |= SILConfig::Keys().at(c.first) == setting;
        if (!aliasChanged) {
          EXPECT_EQ(config.*setting, defaults.*setting) << key;
        }
      }
    }
  }
}

// A line without a colon leaves lastEntry where it was, while an unknown key moves it to end().
// Code that reads the entry therefore has to compare it with end() first.
TEST(SILConfig, LastEntryFollowsTheLastLineWithAColon) {
  const TempFolder dir;
  SILConfig config;
  ASSERT_TRUE(config.Load(dir.write("a.silcfg", "SINK:x\nno colon here\n").c_str()));
  // Fatal on purpose: the next line dereferences the iterator, which is undefined at end().
  ASSERT_TRUE(config.lastEntry != SILConfig::Keys().end());
  EXPECT_EQ(config.lastEntry->first, "SINK");
  ASSERT_TRUE(config.Load(dir.write("b.silcfg", "SINK:x\nUNKNOWN:y\n").c_str()));
  EXPECT_TRUE(config.lastEntry == SILConfig::Keys().end());
}

// Load succeeds when it has read at least one line, whether or not that line sets anything. A
// missing file, an empty one, a folder and a null path all return false.
TEST(SILConfig, UnreadableFiles) {
  const TempFolder dir;
  SILConfig config;
  EXPECT_FALSE(config.Load((dir.path() / "missing.silcfg").c_str()));
  EXPECT_FALSE(config.Load(dir.write("empty.silcfg", "").c_str()));
  EXPECT_FALSE(config.Load(dir.path().c_str()));  // a folder reads no line
  EXPECT_FALSE(config.Load(nullptr));
  // One empty line is a line read.
  EXPECT_TRUE(config.Load(dir.write("newline.silcfg", "\n").c_str()));
}

// A load does not go back to the defaults first. Whoever wants a clean start needs a new
// SILConfig.
TEST(SILConfig, ValuesSurviveALaterLoadWithoutTheirKey) {
  const TempFolder dir;
  SILConfig config;
  ASSERT_TRUE(config.Load(dir.write("1.silcfg", "BLOCK_SIZE1:256\nENABLE_AEC:No\n").c_str()));
  ASSERT_TRUE(config.Load(dir.write("2.silcfg", "ENABLE_AEC:Yes\n").c_str()));
  EXPECT_EQ(config.blockSize1, "256");
  EXPECT_EQ(config.enableAEC, "Yes");
  // A failed load changes nothing either.
  EXPECT_FALSE(config.Load(dir.write("3.silcfg", "").c_str()));
  EXPECT_EQ(config.blockSize1, "256");
}

}  // namespace
