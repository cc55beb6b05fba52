// The media runtime's virtual microphone and speaker, loaded from the built
// libzelrt64.so as the library loads it, on private servers of both kinds:
// PulseAudio, and PipeWire's pulse server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PrivatePulseServer.h"
#include "PulseTestStreams.h"
#include "TestPaths.h"
#include "ToneAnalysis.h"
#include "VirtualAudioRuntime.h"
#include "platform/Audio.h"
#include "platform/WideText.h"

namespace {

using siltest::kLevelToleranceDb;
using siltest::kPhaseTolerance;
using siltest::kSampleTolerance;
using siltest::kToneAmplitude;
using siltest::kToneHz;
using siltest::kToneLevelDb;
using siltest::ServerKind;

constexpr uint32_t kRate = 16000;
constexpr int kWaitMs = 10000;
const std::string kMicName = platform::NarrowUtf8(zel::kZELVirtualMicrophoneName);
const std::string kSpeakerName = platform::NarrowUtf8(zel::kZELVirtualSpeakerName);
const std::string kFeedName = "SILonnxLib feed of " + kMicName;

struct Releaser {
  template <typename T>
  void operator()(T* object) const {
    object->Release();
  }
};
using Manager = std::unique_ptr<zel::IZELVirtualAudioManager, Releaser>;
using Device = std::unique_ptr<zel::IZELVirtualAudioDevice, Releaser>;

// Lines of pactl's listing that say "Description: <name>" exactly.
int CountDescribed(const siltest::PrivatePulseServer& server, const char* what, const std::string& name) {
  std::istringstream lines(server.pactlOutput({"list", what}));
  int n = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("Description: ");
    if (at != std::string::npos && line.substr(at + 13) == name) ++n;
  }
  return n;
}

// Loaded modules of this library (their arguments carry its owner property),
// optionally only those of one process.
std::vector<std::string> OurModules(const siltest::PrivatePulseServer& server, long pid = 0) {
  std::istringstream lines(server.pactlOutput({"list", "short", "modules"}));
  std::vector<std::string> out;
  const std::string mark = pid == 0 ? "silonnxlib.owner=" : "silonnxlib.owner=" + std::to_string(pid) + ".";
  for (std::string line; std::getline(lines, line);) {
    if (line.find(mark) != std::string::npos) out.push_back(line);
  }
  return out;
}

// Hands a block to the device as the stream player does: up to 5 attempts
// while the answer is 25, 1 ms apart. The last answer.
int32_t Submit(zel::IZELVirtualAudioDevice* mic, const std::vector<int16_t>& block) {
  int32_t r = zel::ZEL_ERROR_TRY_AGAIN;
  for (int attempt = 0; attempt < 5 && r == zel::ZEL_ERROR_TRY_AGAIN; ++attempt) {
    r = mic->SubmitSamples(block.data(), static_cast<uint32_t>(block.size() * sizeof(int16_t)));
    if (r == zel::ZEL_ERROR_TRY_AGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return r;
}

// 16-bit stereo frames of mono floats.
std::vector<int16_t> Pcm16Stereo(const float* mono, size_t frames) {
  std::vector<int16_t> out(frames * 2);
  for (size_t i = 0; i < frames; ++i)
    out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(std::lround(mono[i] * 32767));
  return out;
}

class VirtualAudio : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<siltest::PrivatePulseServer>(GetParam());
    ASSERT_TRUE(server_->running()) << siltest::ServerKindName(GetParam()) << ": " << server_->startError();
    env_ = std::make_unique<siltest::ScopedPulseServer>(server_->serverAddress());
    runtime_ = std::make_unique<siltest::VirtualAudioRuntime>(sil::test::BinDir());
    ASSERT_NE(runtime_->create(), nullptr) << "no ZELCreateVirtualAudioManager in " << sil::test::BinDir();
    zel::IZELVirtualAudioManager* manager = nullptr;
    ASSERT_EQ(runtime_->create()(zel::ZEL_RUNTIME_VERSION, 0, &manager), zel::ZEL_OK);
    manager_.reset(manager);
  }
  void TearDown() override {
    manager_.reset();
    if (server_ != nullptr && server_->running()) {
      EXPECT_TRUE(OurModules(*server_).empty()) << "modules left behind";
    }
  }

  Device open(bool microphone) {
    zel::IZELVirtualAudioDevice* d = nullptr;
    EXPECT_EQ(microphone ? manager_->OpenVirtualMicrophone(&d) : manager_->OpenVirtualSpeaker(&d),
              zel::ZEL_OK);
    return Device(d);
  }

  std::unique_ptr<siltest::PrivatePulseServer> server_;
  std::unique_ptr<siltest::ScopedPulseServer> env_;
  std::unique_ptr<siltest::VirtualAudioRuntime> runtime_;
  Manager manager_;
};

// 100 ms blocks submitted as the microphone path submits them come out of
// "Orvane Virtual Microphone" for any recorder, at their level and whole;
// the feed is there but is no endpoint of the library.
TEST_P(VirtualAudio, MicrophoneCarriesSubmittedBlocksToItsRecorders) {
  Device mic = open(true);
  const zel::ZELVirtualAudioFormat format{kRate, 2, 2};
  ASSERT_EQ(mic->SetFormat(&format), zel::ZEL_OK);
  ASSERT_EQ(mic->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK);
  EXPECT_EQ(mic->GetStatus(), zel::ZEL_VAS_CONNECTED);
  EXPECT_EQ(CountDescribed(*server_, "sources", kMicName), 1);
  EXPECT_EQ(CountDescribed(*server_, "sinks", kFeedName), 1);
  EXPECT_NE(server_->pactlOutput({"list", "sinks"}).find("silonnxlib.role = \"feed\""), std::string::npos);
  EXPECT_TRUE(siltest::FindIdByName(platform::DataFlow::Render, platform::WidenUtf8(kFeedName)).empty())
      << "the feed is listed as a render endpoint";
  const std::wstring id = siltest::FindIdByName(platform::DataFlow::Capture, zel::kZELVirtualMicrophoneName);
  ASSERT_FALSE(id.empty());

  const std::string recorded = server_->dir() + "/mic.raw";
  const pid_t parec =
      server_->spawn({"parec", "--device=" + platform::NarrowUtf8(id), "--raw", "--format=s16le",
                      "--rate=16000", "--channels=2", "--latency-msec=20", recorded});
  ASSERT_GT(parec, 0);
  ASSERT_TRUE(siltest::WaitUntil(
      [&] {
        return !server_->pactlOutput({"list", "short", "source-outputs"}).empty();
      },
      kWaitMs))
      << "parec did not start recording";

  const size_t chunk = kRate / 10;
  const std::vector<float> tone = siltest::Tone(kToneAmplitude, kToneHz, kRate, kRate * 3);
  EXPECT_EQ(Submit(mic.get(), std::vector<int16_t>(chunk * 2, 0)), zel::ZEL_OK);  // the pre-roll
  auto next = std::chrono::steady_clock::now();
  for (size_t at = 0; at < tone.size(); at += chunk) {
    EXPECT_EQ(Submit(mic.get(), Pcm16Stereo(tone.data() + at, chunk)), zel::ZEL_OK) << "block " << at / chunk;
    next += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what is queued plays out
  siltest::StopProcess(parec);

  const std::vector<float> got = siltest::ReadRawPcm16(recorded, 2);
  const siltest::ToneMeasure m = siltest::MeasureTone(got, kToneHz, kRate, 0.1 * kToneAmplitude, kRate / 50,
                                                      kRate * 5 / 2, kRate / 100, kSampleTolerance);
  ASSERT_TRUE(m.found) << "no tone in " << got.size() << " recorded frames";
  std::printf(
      "%s: virtual microphone recorded by parec: level %.3f dB (expected %.3f), worst phase error %.5f rad, "
      "worst sample error %.5f, %zu of %zu blocks off\n",
      siltest::ServerKindName(GetParam()), m.levelDb, kToneLevelDb, m.worstPhaseError, m.worstSampleError,
      m.blocksOff, m.blocks);
  EXPECT_NEAR(m.levelDb, kToneLevelDb, kLevelToleranceDb);
  EXPECT_LT(m.worstPhaseError, kPhaseTolerance);
  EXPECT_LE(m.blocksOff, siltest::ToneBlocksOffAllowed(GetParam()))
      << m.blocksOff << " of " << m.blocks << " blocks off";
  EXPECT_EQ(mic->SetStatus(zel::ZEL_VAS_DISCONNECTED), zel::ZEL_OK);
}

// A new virtual microphone fed in low-latency hops (128 frames, as the
// microphone path hands them over) plays from its first hop: the connection
// returns at once, every hop submitted right after it is taken, and a
// recorder that joined meanwhile hears them all. (A new null sink on
// PulseAudio has mixed 2 s of silence ahead before the stream asks for low
// latency, and takes nothing more until that has played.)
TEST_P(VirtualAudio, MicrophoneCarriesALowLatencyStreamFromItsFirstHop) {
  constexpr uint32_t kHop = 128;
  constexpr size_t kHops = kRate / kHop;  // a second
  Device mic = open(true);
  const zel::ZELVirtualAudioFormat format{kRate, 2, 2};
  ASSERT_EQ(mic->SetFormat(&format), zel::ZEL_OK);
  ASSERT_EQ(mic->SetPeriod(kHop), zel::ZEL_OK);
  const auto connecting = std::chrono::steady_clock::now();
  ASSERT_EQ(mic->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK);
  const double connectSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - connecting).count();
  const std::wstring id = siltest::FindIdByName(platform::DataFlow::Capture, zel::kZELVirtualMicrophoneName);
  ASSERT_FALSE(id.empty());
  const std::string recorded = server_->dir() + "/mic-low-latency.raw";
  const pid_t parec =
      server_->spawn({"parec", "--device=" + platform::NarrowUtf8(id), "--raw", "--format=s16le",
                      "--rate=16000", "--channels=2", "--latency-msec=20", recorded});
  ASSERT_GT(parec, 0);
  ASSERT_TRUE(siltest::WaitUntil(
      [&] {
        return !server_->pactlOutput({"list", "short", "source-outputs"}).empty();
      },
      kWaitMs))
      << "parec did not start recording";

  const std::vector<float> tone = siltest::Tone(kToneAmplitude, kToneHz, kRate, kHop * kHops);
  size_t refused = 0;
  auto next = std::chrono::steady_clock::now();
  for (size_t hop = 0; hop < kHops; ++hop) {
    if (Submit(mic.get(), Pcm16Stereo(tone.data() + hop * kHop, kHop)) != zel::ZEL_OK) ++refused;
    next += std::chrono::microseconds(1000000 * kHop / kRate);
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what is queued plays out
  siltest::StopProcess(parec);
  const std::vector<float> got = siltest::ReadRawPcm16(recorded, 2);
  const size_t heard = static_cast<size_t>(
      std::count_if(got.begin(), got.end(), [](float v) { return std::fabs(v) > 0.05 * kToneAmplitude; }));
  // Of a sine, all but the samples near its zero crossings.
  const double heardSeconds = static_cast<double>(heard) / kRate / (1.0 - 2.0 / M_PI * std::asin(0.05));
  std::printf(
      "%s: a new virtual microphone in low-latency hops: connected in %.3f s, %zu of %zu hops refused, "
      "%.2f s of the 1 s tone recorded\n",
      siltest::ServerKindName(GetParam()), connectSeconds, refused, kHops, heardSeconds);
  EXPECT_LT(connectSeconds, 0.5);
  EXPECT_EQ(refused, 0u);
  EXPECT_GT(heardSeconds, 0.9);
  EXPECT_EQ(mic->SetStatus(zel::ZEL_VAS_DISCONNECTED), zel::ZEL_OK);
}

// The virtual speaker is a render endpoint under its exact name, and what an
// application plays into it is read back by a loopback client on it.
TEST_P(VirtualAudio, SpeakerIsListedAndItsLoopbackReadsWhatIsPlayed) {
  Device speaker = open(false);
  ASSERT_EQ(speaker->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK);
  EXPECT_EQ(CountDescribed(*server_, "sinks", kSpeakerName), 1);
  const std::wstring id = siltest::FindIdByName(platform::DataFlow::Render, zel::kZELVirtualSpeakerName);
  ASSERT_FALSE(id.empty());
  siltest::CaptureStream loop;
  ASSERT_EQ(siltest::OpenCapture(siltest::FindEndpoint(platform::DataFlow::Render, id),
                                 platform::kStreamFlagLoopback, kRate, 800, &loop),
            platform::kAudioOk);
  ASSERT_EQ(loop.client->start(), platform::kAudioOk);
  const std::string tone = server_->dir() + "/tone.raw";
  ASSERT_TRUE(siltest::WriteRawFloats(tone, siltest::Tone(kToneAmplitude, kToneHz, 48000, 48000 * 2)));
  const pid_t paplay = server_->playRaw(tone, 48000, platform::NarrowUtf8(id));
  ASSERT_GT(paplay, 0);
  std::vector<float> got;
  siltest::ReadFrames(loop, &got, kRate * 3, kWaitMs);
  siltest::StopProcess(paplay);
  loop = siltest::CaptureStream{};

  const siltest::ToneMeasure m = siltest::MeasureTone(got, kToneHz, kRate, 0.1 * kToneAmplitude, kRate / 20,
                                                      kRate * 3 / 2, kRate / 100, kSampleTolerance);
  ASSERT_TRUE(m.found) << "no tone in " << got.size() << " frames";
  std::printf(
      "%s: virtual speaker through loopback: level %.3f dB, worst phase error %.5f rad, "
      "worst sample error %.5f, %zu of %zu blocks off\n",
      siltest::ServerKindName(GetParam()), m.levelDb, m.worstPhaseError, m.worstSampleError, m.blocksOff,
      m.blocks);
  EXPECT_NEAR(m.levelDb, kToneLevelDb, kLevelToleranceDb);
  EXPECT_LT(m.worstPhaseError, kPhaseTolerance);
  EXPECT_LE(m.blocksOff, siltest::ToneBlocksOffAllowed(GetParam()))
      << m.blocksOff << " of " << m.blocks << " blocks off";
}

// Disconnecting, by status or by release, takes every module of ours away;
// connecting again never adds a second device.
TEST_P(VirtualAudio, DisconnectingLeavesNoModuleOfOurs) {
  Device mic = open(true);
  Device speaker = open(false);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(mic->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK) << "round " << round;
    ASSERT_EQ(speaker->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK) << "round " << round;
    EXPECT_EQ(OurModules(*server_).size(), 3u) << "round " << round;
    ASSERT_EQ(mic->SetStatus(zel::ZEL_VAS_DISCONNECTED), zel::ZEL_OK) << "round " << round;
    EXPECT_EQ(mic->GetStatus(), zel::ZEL_VAS_DISCONNECTED);
    EXPECT_EQ(CountDescribed(*server_, "sources", kMicName), 0) << "round " << round;
    EXPECT_EQ(OurModules(*server_).size(), 1u) << "round " << round;
  }
  speaker.reset();  // released while connected
  EXPECT_TRUE(OurModules(*server_).empty());
  EXPECT_EQ(CountDescribed(*server_, "sinks", kSpeakerName), 0);
}

// The index of the source described as "Orvane Virtual Microphone", or -1.
int MicrophoneIndex(const siltest::PrivatePulseServer& server) {
  std::istringstream lines(server.pactlOutput({"list", "sources"}));
  int index = -1;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Source #", 0) == 0) index = std::stoi(line.substr(8));
    const size_t at = line.find("Description: ");
    if (at != std::string::npos && line.substr(at + 13) == kMicName) return index;
  }
  return -1;
}

// The device of the system stays while any object of its kind is connected:
// an object that disconnects and connects again (a path restarting) finds the
// same source under the same name, and a recorder on it stays on it.
TEST_P(VirtualAudio, DeviceStaysWhileAnotherObjectHoldsIt) {
  Device held = open(true);  // the library's hold for a run: connected without a stream
  ASSERT_EQ(held->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK);
  const int index = MicrophoneIndex(*server_);
  ASSERT_GE(index, 0);
  EXPECT_EQ(server_->pactlOutput({"list", "short", "sink-inputs"}), "") << "a stream without a format";
  const std::string recorded = server_->dir() + "/held.raw";
  const pid_t parec = server_->spawn({"parec", "--device=silonnxlib_mic", "--raw", recorded});
  ASSERT_GT(parec, 0);
  const zel::ZELVirtualAudioFormat format{kRate, 2, 2};
  for (int round = 0; round < 3; ++round) {
    Device path = open(true);
    ASSERT_EQ(path->SetFormat(&format), zel::ZEL_OK);
    ASSERT_EQ(path->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK) << "round " << round;
    EXPECT_EQ(Submit(path.get(), std::vector<int16_t>(kRate / 10 * 2, 0)), zel::ZEL_OK) << "round " << round;
    ASSERT_EQ(path->SetStatus(zel::ZEL_VAS_DISCONNECTED), zel::ZEL_OK) << "round " << round;
    EXPECT_EQ(MicrophoneIndex(*server_), index) << "round " << round;
  }
  EXPECT_EQ(OurModules(*server_).size(), 2u);
  // pactl's short listing: output index, source index, client, ...
  std::istringstream outputs(server_->pactlOutput({"list", "short", "source-outputs"}));
  bool onIt = false;
  for (std::string line; std::getline(outputs, line);) {
    std::istringstream fields(line);
    std::string output, source;
    if (fields >> output >> source && source == std::to_string(index)) onIt = true;
  }
  EXPECT_TRUE(onIt) << "the recorder left the virtual microphone";
  siltest::StopProcess(parec);
  ASSERT_EQ(held->SetStatus(zel::ZEL_VAS_DISCONNECTED), zel::ZEL_OK);
  EXPECT_EQ(MicrophoneIndex(*server_), -1);
}

// A process that dies with its devices in place leaves their modules; the
// next connect removes them and adds its own, so the system shows one of
// each. While the other process is alive its devices are left alone and a
// connect says they are in use.
TEST_P(VirtualAudio, ALiveOwnersDevicesAreLeftAloneAndADeadOnesTakenOver) {
  const std::string said = server_->dir() + "/holder.out";
  const pid_t holder = server_->spawn({SIL_VIRTUAL_AUDIO_HOLDER, sil::test::BinDir()}, said);
  ASSERT_GT(holder, 0);
  const bool connected = siltest::WaitUntil(
      [&] {
        std::ifstream in(said);
        std::string word;
        return static_cast<bool>(in >> word) && word == "connected";
      },
      kWaitMs);
  if (!connected) siltest::StopProcess(holder);
  ASSERT_TRUE(connected) << "the holder process did not connect its devices";
  ASSERT_EQ(OurModules(*server_, holder).size(), 3u);

  Device mic = open(true);
  Device speaker = open(false);
  EXPECT_EQ(mic->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_ERROR_IN_USE);
  EXPECT_EQ(speaker->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_ERROR_IN_USE);
  EXPECT_EQ(mic->GetStatus(), zel::ZEL_VAS_DISCONNECTED);
  long owner = 0;
  EXPECT_EQ(platform::linuxAudio().virtualDeviceOwner(&owner), platform::kAudioOk);
  EXPECT_EQ(owner, static_cast<long>(holder));
  EXPECT_EQ(OurModules(*server_, holder).size(), 3u) << "a live process's devices were touched";
  EXPECT_EQ(CountDescribed(*server_, "sources", kMicName), 1);

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(OurModules(*server_, holder).size(), 3u) << "a killed process's modules should stay behind";
  ASSERT_EQ(mic->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK);
  ASSERT_EQ(speaker->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK);
  EXPECT_EQ(CountDescribed(*server_, "sources", kMicName), 1);
  EXPECT_EQ(CountDescribed(*server_, "sinks", kSpeakerName), 1);
  EXPECT_EQ(CountDescribed(*server_, "sinks", kFeedName), 1);
  EXPECT_TRUE(OurModules(*server_, holder).empty());
  EXPECT_EQ(OurModules(*server_, getpid()).size(), 3u);
  EXPECT_EQ(platform::linuxAudio().virtualDeviceOwner(&owner), platform::kAudioOk);
  EXPECT_EQ(owner, static_cast<long>(getpid()));
}

// Modules unloaded behind the device's back break its stream: the next
// submits answer 15, and ResetStream puts the device and stream back.
TEST_P(VirtualAudio, BrokenStreamAsksForResetAndResetMendsIt) {
  Device mic = open(true);
  const zel::ZELVirtualAudioFormat format{kRate, 2, 2};
  ASSERT_EQ(mic->SetFormat(&format), zel::ZEL_OK);
  ASSERT_EQ(mic->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK);
  // The remap source may go with its master (PulseAudio unloads it then).
  for (const std::string& line : OurModules(*server_))
    server_->pactl({"unload-module", line.substr(0, line.find('\t'))});
  ASSERT_TRUE(OurModules(*server_).empty());
  const std::vector<int16_t> block(kRate / 10 * 2, 0);
  EXPECT_TRUE(
      siltest::WaitUntil([&] { return Submit(mic.get(), block) == zel::ZEL_ERROR_STREAM_RESET; }, kWaitMs));
  ASSERT_EQ(mic->ResetStream(), zel::ZEL_OK);
  EXPECT_EQ(CountDescribed(*server_, "sources", kMicName), 1);
  EXPECT_EQ(Submit(mic.get(), block), zel::ZEL_OK);
}

INSTANTIATE_TEST_SUITE_P(Servers, VirtualAudio,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                           return std::string(siltest::ServerKindName(info.param));
                         });

// Arguments the runtime refuses, with nothing added to the system.
TEST(VirtualAudioArguments, AreRefusedWithClearResults) {
  siltest::PrivatePulseServer server;
  ASSERT_TRUE(server.running()) << server.startError();
  siltest::ScopedPulseServer env(server.serverAddress());
  siltest::VirtualAudioRuntime runtime(sil::test::BinDir());
  ASSERT_NE(runtime.create(), nullptr);
  zel::IZELVirtualAudioManager* raw = nullptr;
  EXPECT_EQ(runtime.create()(zel::ZEL_RUNTIME_VERSION, 0, nullptr), zel::ZEL_ERROR_NULL_POINTER);
  EXPECT_EQ(runtime.create()(0x0002000000000000ull, 0, &raw), zel::ZEL_ERROR_VERSION);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(runtime.create()(zel::ZEL_RUNTIME_VERSION, 1, &raw), zel::ZEL_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(runtime.create()(0x0001000600000000ull, 0, &raw), zel::ZEL_OK);  // a later minor version
  Manager manager(raw);
  EXPECT_EQ(manager->OpenVirtualMicrophone(nullptr), zel::ZEL_ERROR_NULL_POINTER);
  zel::IZELVirtualAudioDevice* m = nullptr;
  zel::IZELVirtualAudioDevice* s = nullptr;
  ASSERT_EQ(manager->OpenVirtualMicrophone(&m), zel::ZEL_OK);
  ASSERT_EQ(manager->OpenVirtualSpeaker(&s), zel::ZEL_OK);
  Device mic(m), speaker(s);
  manager.reset();  // devices outlive it

  const zel::ZELVirtualAudioFormat refused[] = {{7999, 2, 2},  {96001, 2, 2}, {16000, 0, 2}, {16000, 3, 2},
                                                {16000, 2, 1}, {16000, 2, 3}, {16000, 2, 8}};
  for (size_t i = 0; i < std::size(refused); ++i)
    EXPECT_EQ(mic->SetFormat(&refused[i]), zel::ZEL_ERROR_INVALID_ARGUMENT) << "format " << i;
  EXPECT_EQ(mic->SetFormat(nullptr), zel::ZEL_ERROR_NULL_POINTER);
  EXPECT_EQ(mic->SetStatus(0), zel::ZEL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(mic->SetStatus(3), zel::ZEL_ERROR_INVALID_ARGUMENT);
  const int16_t frames[400] = {};
  EXPECT_EQ(mic->SubmitSamples(frames, 8), zel::ZEL_ERROR_NOT_CONNECTED);
  EXPECT_EQ(mic->ResetStream(), zel::ZEL_ERROR_NOT_CONNECTED);
  EXPECT_EQ(speaker->SubmitSamples(frames, 8), zel::ZEL_ERROR_NOT_AVAILABLE);
  EXPECT_TRUE(OurModules(server).empty());

  const zel::ZELVirtualAudioFormat mono8k{8000, 1, 4};
  ASSERT_EQ(mic->SetFormat(&mono8k), zel::ZEL_OK);
  ASSERT_EQ(mic->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK);
  // The device is made at the format applications expect; the stream into
  // it at the one asked for.
  EXPECT_NE(server.pactlOutput({"list", "sinks"}).find("2ch 48000Hz"), std::string::npos)
      << "feed not at 48 kHz stereo";
  EXPECT_NE(server.pactlOutput({"list", "sink-inputs"}).find("1ch 8000Hz"), std::string::npos)
      << "stream not at 8 kHz mono";
  EXPECT_EQ(mic->SubmitSamples(nullptr, 8), zel::ZEL_ERROR_NULL_POINTER);
  EXPECT_EQ(mic->SubmitSamples(frames, 6), zel::ZEL_ERROR_INVALID_ARGUMENT);  // 4-byte frames
  EXPECT_EQ(mic->SubmitSamples(frames, 8), zel::ZEL_OK);
  std::vector<float> tooLong(8000);  // 1 s never fits the stream's room
  EXPECT_EQ(mic->SubmitSamples(tooLong.data(), 8000 * 4), zel::ZEL_ERROR_INVALID_ARGUMENT);
  mic.reset();
  speaker.reset();
  EXPECT_TRUE(OurModules(server).empty());
}

// A server that goes away under a connected microphone: submits answer 15,
// a reset fails without hanging, and disconnecting and releasing are quick.
// The microphone has its format, so its submits go to a stream that the
// server's loss breaks (with none, every submit asks for a reset, and a reset
// right after the kill could still find the device listed and succeed).
TEST(VirtualAudioServerLoss, SubmitsAskForResetAndNothingHangs) {
  auto server = std::make_unique<siltest::PrivatePulseServer>();
  ASSERT_TRUE(server->running()) << server->startError();
  siltest::ScopedPulseServer env(server->serverAddress());
  siltest::VirtualAudioRuntime runtime(sil::test::BinDir());
  ASSERT_NE(runtime.create(), nullptr);
  zel::IZELVirtualAudioManager* raw = nullptr;
  ASSERT_EQ(runtime.create()(zel::ZEL_RUNTIME_VERSION, 0, &raw), zel::ZEL_OK);
  Manager manager(raw);
  zel::IZELVirtualAudioDevice* m = nullptr;
  ASSERT_EQ(manager->OpenVirtualMicrophone(&m), zel::ZEL_OK);
  Device mic(m);
  const zel::ZELVirtualAudioFormat format{kRate, 2, 2};
  ASSERT_EQ(mic->SetFormat(&format), zel::ZEL_OK);
  ASSERT_EQ(mic->SetStatus(zel::ZEL_VAS_CONNECTED), zel::ZEL_OK);
  const std::vector<int16_t> block(kRate / 10 * 2, 0);
  ASSERT_EQ(Submit(mic.get(), block), zel::ZEL_OK);
  server->kill();
  auto run = std::async(std::launch::async, [&] {
    const bool reset =
        siltest::WaitUntil([&] { return Submit(mic.get(), block) == zel::ZEL_ERROR_STREAM_RESET; }, 5000);
    const int32_t again = mic->ResetStream();
    const int32_t off = mic->SetStatus(zel::ZEL_VAS_DISCONNECTED);
    const int32_t on = mic->SetStatus(zel::ZEL_VAS_CONNECTED);
    const uint32_t status = mic->GetStatus();
    mic.reset();
    return std::make_tuple(reset, again, off, on, status);
  });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a call hung";
  const auto [reset, again, off, on, status] = run.get();
  EXPECT_TRUE(reset);
  EXPECT_EQ(again, zel::ZEL_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(off, zel::ZEL_OK);
  EXPECT_EQ(on, zel::ZEL_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(status, zel::ZEL_VAS_DISCONNECTED);
}

}  // namespace
