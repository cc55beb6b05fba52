// End to end on a real audio server, through the exports: noisy speech
// played into the test microphone comes out of "Orvane Virtual Microphone",
// and noisy speech played into "Orvane Virtual Speaker" comes out of the test
// speakers; unchanged with the path's switch off, and cleaned as much as
// sil-denoise cleans the same file with it on. PulseAudio and PipeWire.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Alignment.h"
#include "LiveRig.h"
#include "PulseTestStreams.h"
#include "SILonnxLib.h"
#include "SpeechQuality.h"
#include "TestPaths.h"
#include "devices/WaveFile.h"
#include "engine/EngineForTesting.h"

namespace {

using siltest::LiveRig;
using siltest::ServerKind;

constexpr double kSnrDb = 5.0;
constexpr float kMixPeak = 0.6f;  // under the level at which the microphone's volume is lowered
constexpr char kVirtualMicrophone[] = "Orvane Virtual Microphone";
constexpr char kVirtualSpeaker[] = "Orvane Virtual Speaker (Orvane Streaming Audio Device)";

struct Mix {
  std::vector<float> clean;
  std::vector<float> noisy;
};

// Speech plus white noise at 5 dB, both scaled so the mix peaks at kMixPeak,
// with a second of silence in front (the path's start) and behind.
Mix MakeMix(int rate, std::string* why) {
  std::vector<float> speech = MakeTestSpeech(rate, why);
  if (speech.empty()) return {};
  std::vector<float> noisy = MixAtSnr(speech, WhiteNoise(speech.size(), 11), kSnrDb);
  float peak = 0.0f;
  for (float v : noisy) peak = std::max(peak, std::fabs(v));
  const float scale = kMixPeak / peak;
  Mix mix;
  const size_t pad = static_cast<size_t>(rate);
  mix.clean.assign(pad, 0.0f);
  mix.noisy.assign(pad, 0.0f);
  for (size_t i = 0; i < speech.size(); ++i) {
    mix.clean.push_back(speech[i] * scale);
    mix.noisy.push_back(noisy[i] * scale);
  }
  mix.clean.resize(mix.clean.size() + pad, 0.0f);
  mix.noisy.resize(mix.noisy.size() + pad, 0.0f);
  return mix;
}

// sil-denoise on the same file with the rig's configuration: the SI-SDR of
// its output, measured as the live output is.
double OfflineSiSdr(const LiveRig& rig, const Mix& mix, int rate, const std::string& folder) {
  const std::string in = folder + "/offline-in.wav", out = folder + "/offline-out.wav";
  WriteWaveFile(in.c_str(), static_cast<uint32_t>(rate), 32, static_cast<int32_t>(mix.noisy.size()),
                mix.noisy.data());
  const std::string command = sil::test::BinDir() + "/sil-denoise --quiet --config '" + rig.configFile() +
                              "' '" + in + "' '" + out + "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1000.0;
  uint32_t fileRate = 0, frames = 0;
  uint16_t bits = 0, channels = 0;
  uint8_t* raw = nullptr;
  float** buffers = nullptr;
  if (!ReadWaveFile(out.c_str(), &fileRate, &bits, &channels, &frames, &raw, &buffers)) return -1000.0;
  const std::vector<float> denoised(buffers[0], buffers[0] + frames);
  ReleaseWaveData(channels, raw, buffers);
  if (const char* dump = std::getenv("SIL_LIVE_DUMP"))
    std::system(("cp '" + out + "' '" + dump + "/offline-" + std::to_string(rate) + ".wav'").c_str());
  const size_t second = static_cast<size_t>(rate);
  return siltest::SegmentedSiSdrDb(mix.clean, denoised, second, second, mix.clean.size() - second, 2 * second)
      .medianDb;
}

enum class Path { Microphone, Speaker };

struct PathCase {
  Path path;
  int rate;
  bool suppress;
};

std::string CaseName(const PathCase& c) {
  return std::string(c.path == Path::Microphone ? "microphone" : "speaker") + " path, " +
         std::to_string(c.rate) + " Hz, suppression " + (c.suppress ? "on" : "off");
}

// One server, one rate, one path: the switch off, then on.
struct PathParams {
  ServerKind server;
  int rate;
  Path path;
};

class PathLiveTest : public testing::TestWithParam<PathParams> {
 protected:
  void SetUp() override { ResetEngineForTesting(); }
  void TearDown() override {
    KillAudioNoiseSupressionProcess();
    ResetEngineForTesting();
  }

  // Runs one case and reports the SI-SDR figures; false when the rig failed.
  void Run(LiveRig& rig, const PathCase& c, const Mix& mix, const std::string& folder) {
    SCOPED_TRACE(CaseName(c));
    const bool mic = c.path == Path::Microphone;
    // A fresh engine: nothing selected by an earlier case.
    ResetEngineForTesting();
    // The echo canceller's DC filter shifts the phase of the lowest tones:
    // inaudible, but it costs a clean signal 1-2 dB of SI-SDR, which would
    // blur the comparison with sil-denoise (the echo test judges it).
    rig.setConfig("ENABLE_AEC", "No");
    ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
    if (c.rate != 16000) {
      ASSERT_EQ(SetSamplingRate(c.rate), 0);
    }
    ASSERT_EQ(SetAudioNoiseSupressionState(mic ? rig.micId().c_str() : rig.speakersId().c_str(), true), 0);
    // Up with its switch on; switched off it passes audio through.
    if (!c.suppress) {
      ASSERT_EQ(StopAudioNoiseSupression(mic ? 0 : 1), 0);
    }
    std::string in, out;
    ASSERT_TRUE(siltest::WaitUntil(
        [&] {
          in = mic ? rig.micFeed() : rig.sinkNamed(kVirtualSpeaker);
          out = mic ? rig.sourceNamed(kVirtualMicrophone) : rig.speakers() + ".monitor";
          return !in.empty() && !out.empty() && rig.recorded(mic ? rig.mic() : in + ".monitor");
        },
        15000))
        << "the path did not come up";
    // Up, and past its first blocks (the virtual microphone's feed starts
    // only once it holds a margin).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (std::getenv("SIL_LIVE_DUMP")) {
      for (const char* what : {"sinks", "sources", "sink-inputs", "source-outputs"})
        std::printf("--- %s\n%s", what, rig.server().pactlOutput({"list", "short", what}).c_str());
    }
    // What the path is given, as the server delivers it (its resampling
    // trims the noise near the top of the band), and what comes out.
    const std::string delivered = mic ? rig.mic() : in + ".monitor";
    const pid_t inputRecorder = rig.record(delivered, c.rate, "path-in");
    const pid_t recorder = rig.record(out, c.rate, "path-out");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const pid_t player = rig.play(mix.noisy, c.rate, in);
    ASSERT_TRUE(rig.waitPlayed(player, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::vector<float> recorded = rig.stopRecording(recorder, "path-out");
    const std::vector<float> given = rig.stopRecording(inputRecorder, "path-in");
    KillAudioNoiseSupressionProcess();

    if (const char* dump = std::getenv("SIL_LIVE_DUMP")) {
      const std::string stem = std::string(dump) + "/" + (mic ? "mic-" : "spk-") + std::to_string(c.rate) +
                               (c.suppress ? "-on" : "-off");
      WriteWaveFile((stem + "-recorded.wav").c_str(), c.rate, 32, static_cast<int32_t>(recorded.size()),
                    recorded.data());
      WriteWaveFile((stem + "-given.wav").c_str(), c.rate, 32, static_cast<int32_t>(given.size()),
                    given.data());
      WriteWaveFile((stem + "-noisy.wav").c_str(), c.rate, 32, static_cast<int32_t>(mix.noisy.size()),
                    mix.noisy.data());
      WriteWaveFile((stem + "-clean.wav").c_str(), c.rate, 32, static_cast<int32_t>(mix.clean.size()),
                    mix.clean.data());
    }
    const size_t second = static_cast<size_t>(c.rate);
    const size_t end = mix.clean.size() - second;
    const double file = siltest::AlignedSiSdrDb(mix.clean, mix.noisy, 0, second, end);
    const double input = siltest::AlignedSiSdrDb(mix.clean, given, 2 * second, second, end);
    double lag = 0;
    const double live = siltest::AlignedSiSdrDb(mix.clean, recorded, 2 * second, second, end, &lag);
    // Judged per 2 s stretch, each aligned on its own, by the median: PipeWire
    // now and then slips the test's own player by a few ms when a client
    // comes or goes, which one lag for the whole file counts as damage on
    // both sides of the slip. What the path adds to the delay shows whether
    // it slipped itself.
    const siltest::SegmentedSiSdr fileParts =
        siltest::SegmentedSiSdrDb(mix.clean, mix.noisy, 0, second, end, 2 * second);
    const siltest::SegmentedSiSdr inputParts =
        siltest::SegmentedSiSdrDb(mix.clean, given, 2 * second, second, end, 2 * second);
    const siltest::SegmentedSiSdr liveParts =
        siltest::SegmentedSiSdrDb(mix.clean, recorded, 2 * second, second, end, 2 * second);
    // Both cover the same stretches.
    std::string delays, parts;
    for (size_t k = 0; k < liveParts.segmentsDb.size() && k < inputParts.segmentsDb.size(); ++k) {
      char part[64];
      std::snprintf(part, sizeof part, "%s%.1f/%.1f", k == 0 ? "" : " ", inputParts.segmentsDb[k],
                    liveParts.segmentsDb[k]);
      parts += part;
      std::snprintf(part, sizeof part, "%s%ld", k == 0 ? "" : " ",
                    std::lround(1000.0 * (liveParts.lags[k] - inputParts.lags[k]) / c.rate));
      delays += part;
    }
    std::printf(
        "[ figures ] %s, %s: SI-SDR of the file %.2f dB, of the path's input %.2f dB, of its output %.2f dB "
        "(%.1f ms after the file); medians of 2 s stretches: input %.2f dB, output %.2f dB; the path's delay "
        "per stretch %s ms; input / output per stretch %s dB",
        CaseName(c).c_str(), siltest::ServerKindName(GetParam().server), file, input, live,
        1000.0 * lag / c.rate, inputParts.medianDb, liveParts.medianDb, delays.c_str(), parts.c_str());
    if (c.suppress) {
      const double offline = OfflineSiSdr(rig, mix, c.rate, folder);
      std::printf("; sil-denoise %.2f dB (file %.2f dB): gain live %.2f dB, offline %.2f dB\n", offline,
                  fileParts.medianDb, liveParts.medianDb - inputParts.medianDb, offline - fileParts.medianDb);
      // The path's output is as clean as sil-denoise's output of the file.
      // Their gains differ: the server's resampler takes part of the noise
      // above 7 kHz off the path's input (about 1 dB of SI-SDR), and the
      // trained model, ending as clean from either, gains that much less.
      EXPECT_NEAR(liveParts.medianDb, offline, 1.0);
      EXPECT_GT(liveParts.medianDb - inputParts.medianDb, 3.0);  // it does suppress
    } else {
      std::printf("\n");
      EXPECT_NEAR(liveParts.medianDb, inputParts.medianDb, 1.0);
    }
    EXPECT_EQ(rig.ourModules(), 0) << "modules left behind";
  }
};

TEST_P(PathLiveTest, NoisySpeechUnchangedWithTheSwitchOffAndCleanedWithItOn) {
  const PathParams p = GetParam();
  std::string why;
  const Mix mix = MakeMix(p.rate, &why);
  ASSERT_FALSE(mix.clean.empty()) << why;
  // Each case on a fresh server at the same address (the process keeps its
  // one connection, which follows the server through a restart), as a
  // person's session starts the library once per server: PipeWire's pulse
  // server does not yet take a second start on devices made again under the
  // same names cleanly (its new feed stalls for a moment at 32000 Hz).
  LiveRig rig(p.server);
  ASSERT_TRUE(rig.ready()) << rig.why();
  for (bool suppress : {false, true}) {
    if (suppress) {
      ASSERT_TRUE(rig.restartServer()) << rig.why();
    }
    Run(rig, {p.path, p.rate, suppress}, mix, rig.server().dir());
    if (HasFatalFailure()) return;
  }
}

std::vector<PathParams> AllPaths() {
  std::vector<PathParams> out;
  for (ServerKind server : {ServerKind::PulseAudio, ServerKind::PipeWire})
    for (int rate : {16000, 32000})
      for (Path path : {Path::Microphone, Path::Speaker}) out.push_back({server, rate, path});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Servers, PathLiveTest, testing::ValuesIn(AllPaths()),
                         [](const testing::TestParamInfo<PathParams>& info) {
                           return std::string(siltest::ServerKindName(info.param.server)) +
                                  (info.param.path == Path::Microphone ? "Microphone" : "Speaker") +
                                  std::to_string(info.param.rate);
                         });

}  // namespace
