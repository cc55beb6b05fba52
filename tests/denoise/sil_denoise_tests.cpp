// sil-denoise as a user runs it: the exit status, what it says, the files it
// writes (and that it leaves none behind when it fails), formats and rates
// through a unit-gain model, many files at once, and its output at the
// model's rate against the runner's own.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "RunnerTestSupport.h"
#include "TestPaths.h"
#include "WavAudio.h"
#include "WavBytes.h"
#include "devices/WaveFile.h"
#include "platform/WideText.h"

using ::testing::HasSubstr;

namespace {

// What one run of the tool gave. The status is -1 when the command could not be started or did not
// end by a normal exit.
struct RunResult {
  int status;
  std::string output;  // standard error and standard output together
};

// Runs the tool through the shell. The environment is text put before the command, such as
// SystemRoot='...', and the arguments are passed on unquoted, so callers quote any path that needs
// it.
RunResult RunTool(const std::string& environment, const std::string& arguments) {
  const std::string command =
      environment + " '" + sil::test::BinDir() + "/sil-denoise' --quiet " + arguments + " 2>&1";
  RunResult result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  // Called after the output has been read to its end, so the tool cannot block on a full pipe
  // while this waits for it. The result is a wait status, from which the exit code must be
  // extracted.
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Files of a folder whose names start with a dot: the tool's temporary files.
std::vector<std::string> Hidden(const std::string& folder) {
  // Looks at the folder itself and not at those below it. A folder that cannot be opened gives an
  // empty list.
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] == '.' && name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// Single quotes keep the shell from expanding anything in s, which must not contain a single quote
// itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Gives each test a folder of its own with input files and a system root, and removes it
// afterwards. The helpers below build pieces of a command line from that folder.
class SilDenoiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sil-denoise-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // As many samples as the rate, so each file lasts one second. The 16000 Hz file thus holds
    // 16000 samples of 2 bytes, the 32000 bytes the truncation case below expects.
    for (int rate : {16000, 32000, 44100}) {
      const std::vector<float> noise = SeededNoise(static_cast<size_t>(rate), 9, 0.2f);
      WriteWaveFile(Wav(rate).c_str(), rate, 16, static_cast<int32_t>(noise.size()), noise.data());
    }
    // A system root whose configuration names the default suppressors.
    const std::string sil = dir_ + "/root/System32/Orvane/SIL/";
    ASSERT_EQ(std::system(("mkdir -p '" + sil + "'").c_str()), 0);
    // Entries ending in 1 describe the 16000 Hz model and those ending in 2 the 32000 Hz one. The
    // first cases of the next test check that the tool picks the block, hop and model by rate from
    // here.
    std::ofstream(sil + "Default.silcfg")
        << "BLOCK_SIZE1:512\nDATA_SIZE1:128\nBLOCK_SIZE2:1024\nDATA_SIZE2:256\n"
           "MODEL_NAME1:PMLN_model.onnx\nMODEL_NAME2:PMLN_model32.onnx\nMODEL_TYPE1:PMLN\nMODEL_TYPE2:PMLN\n"
           "SAMPLE_RATE1:16000\nSAMPLE_RATE2:32000\nANS_STRENGTHMIC:100\nANS_STRENGTHSPKR:100\n";
    // The configuration names the models without a folder, so they are copied next to it.
    for (const char* model : {"PMLN_model", "PMLN_model32"}) {
      const std::string from = platform::NarrowUtf8(TestModelPath(model));
      ASSERT_EQ(std::system(("cp '" + from + "' '" + sil + "'").c_str()), 0);
    }
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Wav(int rate) const { return dir_ + "/in" + std::to_string(rate) + ".wav"; }
  std::string Model(const char* stem) const { return Quote(platform::NarrowUtf8(TestModelPath(stem))); }
  std::string Root() const { return "SystemRoot='" + dir_ + "/root'"; }
  // Options for the unit-gain model. A block length of 512 selects the one used at 16000 Hz; any
  // other value selects the 1024 one, which the 32000 Hz case needs.
  std::string Unit(int blockLen = 512) const {
    return "--type PMLN --model " + Model(blockLen == 512 ? "const_pmln_512_0.25" : "const_pmln_1024_0.25");
  }

  std::string dir_;
};

TEST_F(SilDenoiseTest, WritesOutputOnlyWhenTheRunnerWorks) {
  // The expected statuses fall into three groups: 0 when the output was written, 1 when the
  // configuration or the model cannot be used, and 2 when the command line itself is wrong.
  const struct {
    std::string environment, arguments;
    int status;
    std::string says;    // a part of what it prints
    // False where the missing output is the error under test, and where -o already says where
    // output goes.
    bool output = true;  // whether the case names an output file
  } cases[] = {
      {Root(), Wav(16000), 0, "PMLN_model.onnx at 16000 Hz, block 512, hop 128"},
      {Root(), Wav(32000), 0, "PMLN_model32.onnx at 32000 Hz, block 1024, hop 256"},
      {Root(), "--rate 32000 " + Wav(16000), 0, "PMLN_model32.onnx at 32000 Hz"},
      {Root(), Wav(44100), 0, "1 channel at 44100 Hz, 16-bit PCM"},
      {"", "--type PMLN --model " + Model("PMLN_model") + " --strength 50 " + Wav(16000), 0, "strength 50%"},
      {"", "--type STLN --model " + Model("identity_stln_512") + " --hann " + Wav(16000), 0, "Hann window"},
      {"SystemRoot='" + dir_ + "/none'", Wav(16000), 1,
       "cannot read the configuration file " + dir_ +
           "/none/System32/Orvane/SIL/Default.silcfg (system root " + dir_ + "/none)"},
      {"", "--type PMLN --model '" + dir_ + "/missing.onnx' " + Wav(16000), 1, "missing.onnx does not exist"},
      {"", "--type PMLN --model " + Model("bad_rank_state") + " " + Wav(16000), 1,
       "tensor 1 must have 4 dimensions, has 3"},
      {"", "--type PMLN --model " + Model("bad_three_inputs") + " " + Wav(16000), 1,
       "has 3 inputs and 2 outputs"},
      {"", "--type DTLN --model " + Model("identity_dtln1_512") + " " + Wav(16000), 1,
       "needs a second-stage"},
      {"", "--type NOPE --model " + Model("PMLN_model") + " " + Wav(16000), 1, "unknown model type"},
      {"", "--type PM2LN --model " + Model("identity_pm2ln_512") + " " + Wav(16000), 1,
       "PM2LN only at 32000 Hz"},
      {"", "--strength 150 " + Wav(16000), 2, "percentage from 0 to 100"},
      {"", "--rate 44100 " + Wav(16000), 2, "--rate takes 16000 or 32000"},
      {"", "--out-format pcm12 " + Wav(16000), 2, "--out-format takes pcm8, pcm16, pcm24, pcm32 or float"},
      {"", Wav(16000), 2, "an input and an output", false},
      {"", "--spectrogram x.png -o " + dir_ + " " + Wav(16000) + " " + Wav(32000), 2, "one input file",
       false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Each case has its own output name, so a file written by an earlier case cannot be taken for
    // this one's.
    const std::string out = dir_ + "/out" + std::to_string(i) + ".wav";
    const RunResult r =
        RunTool(cases[i].environment, cases[i].arguments + (cases[i].output ? " " + Quote(out) : ""));
    EXPECT_EQ(r.status, cases[i].status) << r.output;
    EXPECT_THAT(r.output, HasSubstr(cases[i].says));
    // Checks both directions: a success must leave the file and a failure must not. Cases that
    // name no output expect status 2, so for them the file must be absent as well.
    EXPECT_EQ(Exists(out), cases[i].status == 0);
  }
}

TEST_F(SilDenoiseTest, HelpNamesTheSystemRoot) {
  // A root that differs from the fixture's shows that the help text takes the folder from the
  // environment.
  const RunResult r = RunTool("SystemRoot='/opt/elsewhere/windows'", "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.output, HasSubstr("now /opt/elsewhere/windows."));
}

// Each bad input gets one line naming the file and the reason, exit 1, and
// neither an output nor a temporary file is left.
TEST_F(SilDenoiseTest, BadInputsGetOneLineAndLeaveNoFile) {
  const std::string notWav = dir_ + "/notes.wav", truncated = dir_ + "/cut.wav";
  const std::string slow = dir_ + "/slow.wav", fast = dir_ + "/fast.wav", plain = dir_ + "/plain";
  std::ofstream(notWav) << "these are notes, not audio\n";
  std::ofstream(plain) << "a file, not a folder\n";
  // The bytes of a valid file, from which the truncated one is cut.
  const Bytes whole = [&] {
    std::ifstream in(Wav(16000), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  // The first 1000 bytes keep the 44-byte header, which still declares 32000 bytes of data, while
  // 1000 - 44 = 956 are left. These are the two numbers the message must give.
  std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), 1000);
  // One rate below the accepted range and one above it. A tenth of a second is enough, 400 and
  // 19200 samples, since the files are to be refused for their rate.
  for (const auto& [path, rate] : {std::pair<std::string, int>{slow, 4000}, {fast, 192000}}) {
    const std::vector<float> tone(rate / 10, 0.1f);
    WriteWaveFile(path.c_str(), rate, 16, static_cast<int32_t>(tone.size()), tone.data());
  }
  // The input and output are kept apart from the other arguments because the checks below use
  // their paths; they are quoted when the command is built.
  struct Case {
    std::string arguments, input, output, says;
    std::string report = "";  // a line of the runner's before it
  };
  const std::string out = dir_ + "/out.wav";
  std::vector<Case> cases = {
      {Unit(), notWav, out, notWav + ": not a WAV file (no RIFF WAVE header)"},
      {Unit(), truncated, out,
       truncated + ": truncated: the data chunk declares 32000 bytes, the file holds 956"},
      {Unit(), slow, out, slow + ": its sample rate of 4000 Hz is outside 8000 to 96000 Hz"},
      {Unit(), fast, out, fast + ": its sample rate of 192000 Hz is outside 8000 to 96000 Hz"},
      {Unit(), Wav(16000), Wav(16000), Wav(16000) + ": the output " + Wav(16000) + " is the input itself"},
      {Unit(), Wav(16000), dir_ + "/no/such/folder/out.wav",
       dir_ + "/no/such/folder/out.wav: the output folder " + dir_ +
           "/no/such/folder/ cannot be used: No such file or directory"},
      {Unit(), Wav(16000), plain + "/out.wav",
       plain + "/out.wav: the output folder " + plain + "/ cannot be used: Not a directory"},
      // A time-domain model where PMLN's spectrum goes: noise written as a
      // success before the runner compared the counts.
      {"--type PMLN --model " + Model("identity_dtln2_512"), Wav(16000), out,
       Wav(16000) + ": the runner cannot be initialised",
       "InitV1_1() - session 1 input 0 \"block\" has shape {1,1,512} (512 values); the runner needs 514 "
       "values "
       "(in_mag, block 512)"},
  };
  // The same mismatch with a real second-stage model, tried only where that file is available.
  const std::wstring model2 = DtlnModelPath("model_2.onnx");
  if (!model2.empty()) {
    cases.push_back({"--type PMLN --model " + Quote(platform::NarrowUtf8(model2)), Wav(16000), out,
                     Wav(16000) + ": the runner cannot be initialised",
                     "has shape {1,1,512} (512 values); the runner needs 514 values"});
  }
  if (geteuid() != 0) {  // the superuser writes anywhere
    const std::string locked = dir_ + "/locked";
    // Mode 0555 lets the folder be entered and listed but not written to. TearDown can still
    // remove it while it is empty, because that takes write permission on its parent and not on
    // the folder.
    mkdir(locked.c_str(), 0555);
    cases.push_back({Unit(), Wav(16000), locked + "/out.wav",
                     locked + "/out.wav: the output folder " + locked + "/ is not writable"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const RunResult r = RunTool("", c.arguments + " " + Quote(c.input) + " " + Quote(c.output));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("sil-denoise: " + c.says)) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.report));
    // Where the output is the input itself, the file was there before the run and has to stay, so
    // its absence cannot be asked for.
    if (c.output != c.input) {
      EXPECT_FALSE(Exists(c.output));
    }
    EXPECT_THAT(Hidden(dir_), ::testing::IsEmpty());
  }
}

struct Tone {
  double hz, amplitude;
};

// A sum of tones with 30 ms raised-cosine fades: inside every resampler's
// passband from its first sample to its last.
std::vector<float> Tones(int rate, size_t frames, const std::vector<Tone>& tones) {
  // Each tone starts at a phase of its own (its frequency taken as radians), so the tones do not
  // all begin together at zero.
  std::vector<float> s(frames);
  const size_t fade = static_cast<size_t>(0.03 * rate);
  for (size_t i = 0; i < frames; ++i) {
    double v = 0;
    for (const Tone& t : tones) v += t.amplitude * std::sin(2 * M_PI * t.hz * i / rate + t.hz);
    // The distance to the nearer end, so one formula fades both in and out. At 16000 Hz the fade
    // is 480 samples: the gain is 0 at the end sample, 0.5 at 240 samples from it and 1 from 480
    // on.
    const size_t edge = std::min(i, frames - 1 - i);
    if (edge < fade) v *= 0.5 - 0.5 * std::cos(M_PI * edge / fade);
    s[i] = static_cast<float>(v);
  }
  return s;
}

// Through a unit-gain model the output is the input itself: through both
// conversions within the resampler's error, at the model's own rate exactly.
// Same rate, channels, format and length; lined up (a one-sample shift of
// these tones would be an error of several percent).
TEST_F(SilDenoiseTest, FormatsAndRatesComeBackLinedUpThroughAUnitModel) {
  // A limit of 0 asks for the exact input back. It is set where the file already has the model's
  // rate and nothing is resampled; the other cases go through two conversions and get 1e-4.
  const struct {
    const char* name;
    int rate;
    size_t channels;
    SampleFormat in;
    std::string options;
    SampleFormat out;
    double worst;  // largest error allowed, in full scale (-80 dB)
  } cases[] = {
      {"8 kHz mono 16-bit", 8000, 1, SampleFormat::kPcm16, Unit(), SampleFormat::kPcm16, 1e-4},
      {"44.1 kHz stereo 24-bit", 44100, 2, SampleFormat::kPcm24, Unit(), SampleFormat::kPcm24, 1e-4},
      {"48 kHz mono float", 48000, 1, SampleFormat::kFloat32, Unit(), SampleFormat::kFloat32, 1e-4},
      {"32 kHz mono 16-bit (the 32 kHz model)", 32000, 1, SampleFormat::kPcm16, Unit(1024),
       SampleFormat::kPcm16, 0},
      {"16 kHz mono 16-bit at half strength", 16000, 1, SampleFormat::kPcm16, Unit() + " --strength 50",
       SampleFormat::kPcm16, 0},
      {"44.1 kHz stereo 24-bit written as float", 44100, 2, SampleFormat::kPcm24,
       Unit() + " --out-format float", SampleFormat::kFloat32, 1e-4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tones below 70 % of the lower Nyquist frequency of the file and the model.
    const double top = 0.7 * std::min(c.rate, c.rate == 32000 ? 32000 : 16000) / 2.0;
    std::vector<std::vector<float>> in;
    for (size_t ch = 0; ch < c.channels; ++ch) {
      // The channels differ in two of their three tones, so swapped or mixed channels show as an
      // error. At 44100 Hz top is 5600 Hz, which gives 560, 2520 and 5432 Hz in the first channel
      // and 1680, 2520 and 4872 Hz in the second. The amplitudes add up to 0.35, well below full
      // scale.
      in.push_back(
          Tones(c.rate, c.rate * 3 / 2,
                {{top * (0.1 + 0.2 * ch), 0.2}, {top * 0.45, 0.1}, {top * (0.97 - 0.1 * ch), 0.05}}));
    }
    const std::string input = dir_ + "/tones.wav", output = dir_ + "/tones-out.wav";
    std::string why;
    ASSERT_TRUE(WriteWaveAudio(input, c.rate, c.in, 0, in, &why)) << why;
    WaveInfo written;
    // Reads the input back over the generated tones, so that rounding to the file's format is not
    // counted against the tool. Without this, the 16-bit cases could not meet a limit of 0.
    ASSERT_TRUE(ReadWaveAudio(input, &written, &in, &why)) << why;  // as quantised
    const RunResult r = RunTool("", c.options + " " + Quote(input) + " " + Quote(output));
    ASSERT_EQ(r.status, 0) << r.output;
    WaveInfo info;
    std::vector<std::vector<float>> out;
    ASSERT_TRUE(ReadWaveAudio(output, &info, &out, &why)) << why;
    EXPECT_EQ(info.rate, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(info.format, c.out);
    ASSERT_EQ(out.size(), c.channels);
    double worst = 0, signal = 0, error = 0;
    for (size_t ch = 0; ch < c.channels; ++ch) {
      // Must hold before the loop below, which indexes both channels by the input's length.
      ASSERT_EQ(out[ch].size(), in[ch].size());
      for (size_t i = 0; i < in[ch].size(); ++i) {
        const double e = out[ch][i] - in[ch][i];
        worst = std::max(worst, std::fabs(e));
        signal += in[ch][i] * in[ch][i];
        error += e * e;
      }
    }
    printf("%s: largest error %.2e of full scale, %.1f dB below the signal\n", c.name, worst,
           error > 0 ? 10 * std::log10(signal / error) : INFINITY);
    EXPECT_LE(worst, c.worst);
  }
}

// Four inputs with two failures among them: one that is no WAV file, and one whose output name is
// already taken. The good file after the broken one must still be written, and the exit status is
// 1 although two files succeeded.
TEST_F(SilDenoiseTest, ManyFilesGoOnPastTheOnesThatFail) {
  const std::string outDir = dir_ + "/outs", broken = dir_ + "/broken.wav", sub = dir_ + "/sub";
  ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // Four bytes: the start of a WAV header and nothing after it.
  std::ofstream(broken) << "RIFF";
  // Outputs in the -o folder take their input's file name, so this copy in another folder would
  // land on the same in16000.wav. The input named first gets the name and the later one is
  // refused.
  ASSERT_EQ(std::system(("cp " + Quote(Wav(16000)) + " " + Quote(sub + "/in16000.wav")).c_str()), 0);
  const RunResult r =
      RunTool("", Unit() + " --jobs 2 -o " + Quote(outDir) + " " + Quote(Wav(16000)) + " " + Quote(broken) +
                      " " + Quote(Wav(44100)) + " " + Quote(sub + "/in16000.wav"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("sil-denoise: " + broken + ": not a WAV file"));
  EXPECT_THAT(r.output, HasSubstr("sil-denoise: " + sub + "/in16000.wav: its output " + outDir +
                                  "/in16000.wav is already that of " + Wav(16000)));
  EXPECT_THAT(r.output, HasSubstr("sil-denoise: 2 of 4 files written to " + outDir));
  EXPECT_TRUE(Exists(outDir + "/in16000.wav"));
  EXPECT_TRUE(Exists(outDir + "/in44100.wav"));
  EXPECT_FALSE(Exists(outDir + "/broken.wav"));
  EXPECT_THAT(Hidden(outDir), ::testing::IsEmpty());

  // The 32000 Hz file through the 16000 Hz model too.
  const RunResult good = RunTool(
      "", Unit() + " --rate 16000 -o " + Quote(outDir) + " " + Quote(Wav(16000)) + " " + Quote(Wav(32000)));
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_THAT(good.output, HasSubstr("2 of 2 files written"));
}

// At the model's rate there is no resampling: the output is the runner's own
// hop by hop (its delay removed), so the runner's quality tests hold for the
// tool; DTLN runs its stages on two threads and gives the runner's output.
TEST_F(SilDenoiseTest, AtTheModelRateTheOutputIsTheRunnersOwn) {
  std::string why;
  const OrtApi* api = TestOrtApi(&why);
  ASSERT_NE(api, nullptr) << why;
  // The models are given twice: as paths for the runner made here and as options for the tool.
  // Both must name the same files for the comparison to mean anything.
  struct Case {
    const char* name;
    int type;
    std::wstring model1, model2;
    std::string options;
  };
  std::vector<Case> cases = {{"default suppressor", kModelTypePMLN, TestModelPath("PMLN_model"), L"",
                              "--type PMLN --model " + Model("PMLN_model")}};
  const std::wstring m1 = DtlnModelPath("model_1.onnx"), m2 = DtlnModelPath("model_2.onnx");
  if (!m1.empty() && !m2.empty()) {
    cases.push_back({"DTLN authors' models", kModelTypeDTLN, m1, m2,
                     "--type DTLN --model " + Quote(platform::NarrowUtf8(m1)) + " --model2 " +
                         Quote(platform::NarrowUtf8(m2)) + " --verbose"});
  }
  const std::vector<float> noisy = SeededNoise(16000 * 2, 3, 0.3f);
  const std::string input = dir_ + "/noisy.wav", output = dir_ + "/clean.wav";
  // Written as 32-bit float, so the tool reads exactly the samples the runner gets below. The
  // output keeps the input's format, and so no rounding comes between the two results there
  // either.
  ASSERT_TRUE(WriteWaveAudio(input, 16000, SampleFormat::kFloat32, 0, {noisy}, &why)) << why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunTool("", c.options + " " + Quote(input) + " " + Quote(output));
    ASSERT_EQ(r.status, 0) << r.output;
    // Shows that the two-thread path was really taken, since its output alone cannot tell it from
    // the one-thread path.
    if (c.type == kModelTypeDTLN) {
      EXPECT_THAT(r.output, HasSubstr("DTLN pipelined"));
    }
    WaveInfo info;
    std::vector<std::vector<float>> out;
    ASSERT_TRUE(ReadWaveAudio(output, &info, &out, &why)) << why;

    DTLNRunner runner(false, api, 512, 128, false, c.type, stderr);
    ASSERT_EQ(runner.InitForModelType(c.model1.c_str(), c.model2.empty() ? nullptr : c.model2.c_str(), 0),
              kRunnerOk);
    std::vector<float> padded(noisy);
    // The output lags the input by 512 - 128 = 384 samples, so that many zeros are needed to push
    // the last samples out, rounded up to whole hops. Here 32000 + 384 = 32384 is already 253 hops
    // of 128.
    padded.resize((noisy.size() + 384 + 127) / 128 * 128, 0.0f);
    const std::vector<float> direct = RunHops(runner, padded);
    // Besides checking the length, this keeps the comparison below within direct, which holds
    // 32000 samples after the 384 skipped as delay.
    ASSERT_EQ(out[0].size(), noisy.size());
    // Bit for bit: the math library's FFT plans are estimated, the same in
    // every process.
    EXPECT_TRUE(std::equal(out[0].begin(), out[0].end(), direct.begin() + 384))
        << "differs from the runner's";
  }
}

TEST_F(SilDenoiseTest, SpectrogramIsAPngWithRoomForItsAxes) {
  const std::string out = dir_ + "/clean.wav", picture = dir_ + "/spectrogram.png";
  const RunResult r =
      RunTool(Root(), "--spectrogram " + Quote(picture) + " " + Quote(Wav(44100)) + " " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream png(picture, std::ios::binary);
  // Enough for the 8-byte PNG signature, the length and type of the first chunk (4 bytes each),
  // and then the width at byte 16 and the height at byte 20.
  Bytes head(24);
  png.read(reinterpret_cast<char*>(head.data()), 24);
  EXPECT_EQ(std::string(head.begin() + 1, head.begin() + 4), "PNG");
  // PNG stores its integers with the highest byte first: a width of 1090 is the bytes 0, 0, 4, 66,
  // and 4 * 256 + 66 = 1090.
  const auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]);
  };
  EXPECT_EQ(be32(16), 1090u);  // width: frequency labels, plot, colour bar
  EXPECT_EQ(be32(20), 652u);   // height: two titled panels with their time axes
  EXPECT_THAT(Hidden(dir_), ::testing::IsEmpty());
}

}  // namespace
