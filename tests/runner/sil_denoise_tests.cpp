// sil-denoise as a user runs it: the exit status, what it says, and whether
// it wrote an output file.
#include "TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "RunnerTestSupport.h"
#include "devices/WaveFile.h"
#include "platform/WideText.h"

namespace {

// Runs the sil-denoise binary through the shell and judges it from outside, by exit status,
// printed text and the files left behind. The fixture first builds a temporary directory holding
// noise recordings, a configuration file and copies of two models, and its small helpers turn
// those paths into pieces of a command line. One test walks a table of good and bad command lines;
// the other reads a written file back and compares it with its input sample by sample.
struct RunResult {
  int status;
  std::string output;  // standard error and standard output together
};

// Both strings go to the shell unescaped, so callers must quote them. The environment part is an
// assignment such as SystemRoot='...', which holds for this one command only. The status stays -1
// if the pipe cannot be opened or the command did not exit normally, which matches none of the
// expected codes.
RunResult RunTool(const std::string& environment, const std::string& arguments) {
  const std::string command =
      environment + " '" + sil::test::BinDir() + "/sil-denoise' --quiet " + arguments + " 2>&1";
  RunResult result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// An empty file counts as existing too, so an output that was opened but never filled is noticed.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class SilDenoiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name into this array, so it must be writable and not a string
    // literal.
    char pattern[] = "/tmp/sil-denoise-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (int rate : {16000, 32000, 44100}) {
      const std::vector<float> noise = SeededNoise(static_cast<size_t>(rate), 9, 0.2f);
      // Each file lasts one second. The 44100 Hz one is there to be refused.
      WriteWaveFile(Wav(rate).c_str(), rate, 16, static_cast<int32_t>(noise.size()), noise.data());
    }
    // A system root whose configuration names the default suppressors.
    const std::string sil = dir_ + "/root/System32/Orvane/SIL/";
    // Must come first: opening the configuration file for writing does not create its directories.
    ASSERT_EQ(std::system(("mkdir -p '" + sil + "'").c_str()), 0);
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the tool runs.
    std::ofstream(sil + "Default.silcfg")
        << "BLOCK_SIZE1:512\nDATA_SIZE1:128\nBLOCK_SIZE2:1024\nDATA_SIZE2:256\n"
           "MODEL_NAME1:PMLN_model.onnx\nMODEL_NAME2:PMLN_model32.onnx\nMODEL_TYPE1:PMLN\nMODEL_TYPE2:PMLN\n"
           "SAMPLE_RATE1:16000\nSAMPLE_RATE2:32000\nANS_STRENGTHMIC:100\nANS_STRENGTHSPKR:100\n";
    for (const char* model : {"PMLN_model", "PMLN_model32"}) {
      const std::string from = platform::NarrowUtf8(TestModelPath(model));
      ASSERT_EQ(std::system(("cp '" + from + "' '" + sil + "'").c_str()), 0);
    }
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Wav(int rate) const { return dir_ + "/in" + std::to_string(rate) + ".wav"; }
  std::string Model(const char* stem) const { return "'" + platform::NarrowUtf8(TestModelPath(stem)) + "'"; }
  std::string Root() const { return "SystemRoot='" + dir_ + "/root'"; }

  std::string dir_;
};

TEST_F(SilDenoiseTest, WritesOutputOnlyWhenTheRunnerWorks) {
  const struct {
    std::string environment, arguments;
    // 0 for a finished run, 1 when the rate, configuration or model is refused, 2 for bad
    // arguments.
    int status;
    const char* says;  // a part of what it prints
  } cases[] = {
      {Root(), Wav(16000), 0, "wrote"},
      {Root(), Wav(32000), 0, "PMLN_model32.onnx, block 1024, hop 256"},
      {"", "--type PMLN --model " + Model("PMLN_model") + " --strength 50 " + Wav(16000), 0, "strength 50%"},
      {"", "--type STLN --model " + Model("identity_stln_512") + " --hann " + Wav(16000), 0, "Hann window"},
      {Root(), Wav(44100), 1, "only 16000 and 32000 Hz are supported"},
      {"SystemRoot='" + dir_ + "/none'", Wav(16000), 1, "cannot read the configuration file"},
      {"", "--type PMLN --model '" + dir_ + "/missing.onnx' " + Wav(16000), 1, "missing.onnx does not exist"},
      {"", "--type PMLN --model " + Model("bad_rank_state") + " " + Wav(16000), 1,
       "tensor 1 must have 4 dimensions, has 3"},
      {"", "--type PMLN --model " + Model("bad_three_inputs") + " " + Wav(16000), 1, "has 3 inputs and 2 outputs"},
      {"", "--type DTLN --model " + Model("identity_dtln1_512") + " " + Wav(16000), 1, "needs a second-stage"},
      {"", "--type NOPE --model " + Model("PMLN_model") + " " + Wav(16000), 1, "unknown model type"},
      {"", "--type PM2LN --model " + Model("identity_pm2ln_512") + " " + Wav(16000), 1, "PM2LN only at 32000 Hz"},
      {"", "--strength 150 " + Wav(16000), 2, "percentage from 0 to 100"},
      {"", Wav(16000), 2, "an input and an output"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // A separate name per case keeps one case's output from being taken for another's.
    const std::string out = dir_ + "/out" + std::to_string(i) + ".wav";
    // False only for the last case, which has to lack its output name. The --strength 150 case
    // also expects 2 but still gets one, so the percentage is its only error.
    const bool twoFiles = cases[i].status != 2 || std::string(cases[i].says) != "an input and an output";
    const RunResult r = RunTool(cases[i].environment, cases[i].arguments + (twoFiles ? " '" + out + "'" : ""));
    EXPECT_EQ(r.status, cases[i].status) << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr(cases[i].says));
    // Checked both ways: a failed run must not leave even an empty file.
    EXPECT_EQ(Exists(out), cases[i].status == 0);
  }
}

TEST_F(SilDenoiseTest, OutputLinesUpWithTheInputAndKeepsItsFormat) {
  // The identity model gives 4 x the input; without the delay it lines up.
  const std::string out = dir_ + "/identity.wav", spectrogram = dir_ + "/spectrogram.png";
  const RunResult r = RunTool("", "--type STLN --model " + Model("identity_stln_512") + " --strength 100 --spectrogram '" +
                                  spectrogram + "' " + Wav(16000) + " '" + out + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  uint32_t rate = 0, frames = 0;
  uint16_t bits = 0, channels = 0;
  uint8_t* raw = nullptr;
  float** buffers = nullptr;
  ASSERT_TRUE(ReadWaveFile(out.c_str(), &rate, &bits, &channels, &frames, &raw, &buffers));
  EXPECT_EQ(rate, 16000u);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(frames, 16000u);
  uint32_t inRate = 0, inFrames = 0;
  uint16_t inBits = 0, inChannels = 0;
  uint8_t* inRaw = nullptr;
  float** input = nullptr;
  // Compared with the file and not the generated noise, since the file's own 16-bit rounding would
  // otherwise be multiplied by 4.
  ASSERT_TRUE(ReadWaveFile(Wav(16000).c_str(), &inRate, &inBits, &inChannels, &inFrames, &inRaw, &input));
  double worst = 0.0;
  // Sample n is held against sample n, so a leftover delay would show as a large difference. The
  // first 512 samples are not judged.
  for (uint32_t n = 512; n < frames; ++n) worst = std::max(worst, std::fabs(buffers[0][n] - 4.0 * input[0][n]));
  EXPECT_LT(worst, 2.0 / 32768);  // within 16-bit rounding
  ReleaseWaveData(channels, raw, buffers);
  ReleaseWaveData(inChannels, inRaw, input);

  std::ifstream png(spectrogram, std::ios::binary);
  char signature[8] = {};
  png.read(signature, 8);
  // The name sits in bytes 1 to 3 of a PNG signature. If the file is missing, the array stays zero
  // and the comparison fails.
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

}  // namespace
