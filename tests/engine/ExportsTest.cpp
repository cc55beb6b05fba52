// The exported interface: results, when pointers are written, and the start
// and shutdown cycle, over the simulated audio world.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "SILonnxLib.h"
#include "devices/WaveFile.h"
#include "engine/SampleMode.h"
#include "platform/Thread.h"
#include "platform/WideText.h"
#include "streams/AudioStream.h"

namespace {

using platform::DataFlow;

// Calls the exported functions and then reads the engine's fields to see the effects that results
// alone don't show. The fixture resets the engine for each test, so nothing carries over between
// tests. A test that needs a real start first writes a configuration and clears the disabled flag,
// then calls StartAudioNoiseSupressionProcess; the switches, state queries and default selection
// answer -2 until that has succeeded. KillAudioNoiseSupressionProcess ends the started state but
// keeps the engine, so some settings live on into the next start.
class Exports : public EngineFixture {
 protected:
  // An engine the disable decision lets start (the sim machine has no
  // suppression driver component).
  CSILonnxLib& enabledEngine() {
    CSILonnxLib& e = engine();
    // The flag belongs to the engine object, so this must be called again after
    // ResetEngineForTesting, as the test of long system roots does in each round.
    e.disabled = false;
    return e;
  }
};

TEST_F(Exports, FreshEngineDefaults) {
  int rate = 0;
  float mic = 0, speaker = 0;
  // Preset to the opposite of the expected value, so the check also proves that the export wrote
  // it.
  bool aec = true;
  EXPECT_EQ(GetSamplingRate(&rate), 0);
  EXPECT_EQ(rate, 16000);
  EXPECT_EQ(GetAnsStrength(&mic, &speaker), 0);
  EXPECT_EQ(mic, 1.0f);
  EXPECT_EQ(speaker, 1.0f);
  EXPECT_EQ(GetAECstate(&aec), 0);
  EXPECT_FALSE(aec);
  EXPECT_EQ(engine().processingDevice, 0);
  EXPECT_FALSE(engine().started);
  EXPECT_EQ(fnSILonnxLib(), 0);
  EXPECT_EQ(nSILonnxLib, 0);
}

// The power mode is a global outside the engine. The test reads g_engineCreated directly because
// the fixture's engine() would itself build an engine.
TEST_F(Exports, PowerModeNeedsNoEngine) {
  ResetEngineForTesting();
  updatePowerMode(true);
  EXPECT_TRUE(g_dcPowerMode);
  EXPECT_FALSE(g_engineCreated);
  updatePowerMode(false);
  EXPECT_FALSE(g_dcPowerMode);
  EXPECT_EQ(fnSILonnxLib(), 0);
  EXPECT_FALSE(g_engineCreated);
}

// The engine is built on the first GetEngine call; later calls return the same pointer, which is
// also kept in g_engine.
TEST_F(Exports, GetEngineBuildsOneEngine) {
  ResetEngineForTesting();
  EXPECT_FALSE(g_engineCreated);
  CSILonnxLib* first = GetEngine();
  EXPECT_TRUE(g_engineCreated);
  EXPECT_EQ(GetEngine(), first);
  EXPECT_EQ(g_engine, first);
}

// Exports that answer -2 before the start and write no result pointer.
TEST_F(Exports, NotStartedResults) {
  bool enabled = true;
  // The values true and 77 are there to be left alone: an export that answers -2 must not touch
  // the caller's variable.
  int device = 77;
  EXPECT_EQ(StartAudioNoiseSupression(0), -2);
  EXPECT_EQ(StopAudioNoiseSupression(1), -2);
  EXPECT_EQ(SetAudioNoiseSupressionState(L"mic", true), -2);
  // The check for a started engine comes before the one for null. The same call gives -1 in the
  // next test, where started is set.
  EXPECT_EQ(SetAudioNoiseSupressionState(nullptr, true), -2);
  EXPECT_EQ(GetAudioNoiseSupressionState(L"mic", &enabled), -2);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(GetAudioNoiseSupressionProcessingDevice(&device), -2);
  EXPECT_EQ(device, 77);
  EXPECT_FALSE(engine().micOn || engine().spkrOn);
  // The use-default flags are stored all the same.
  EXPECT_EQ(UseDefaultAudioInputDevice(true), -2);
  EXPECT_EQ(UseDefaultAudioOutputDevice(true), -2);
  // -2 does not mean that the call had no effect: the stored flags are used by a later start to
  // select the default endpoints.
  EXPECT_TRUE(engine().useDefaultInput);
  EXPECT_TRUE(engine().useDefaultOutput);
  EXPECT_EQ(KillAudioNoiseSupressionProcess(), 0);
}

// Result pointers the interface requires: a null one gives -1, no crash.
TEST_F(Exports, NullResultPointersGiveMinusOne) {
  CSILonnxLib& e = enabledEngine();
  bool b = false;
  float f = 0;
  int n = 0;
  EXPECT_EQ(GetAECstate(nullptr), -1);
  EXPECT_EQ(GetAnsStrength(nullptr, &f), -1);
  EXPECT_EQ(GetAnsStrength(&f, nullptr), -1);
  EXPECT_EQ(GetSamplingRate(nullptr), -1);
  EXPECT_EQ(GetProcessingLocationDevices(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(GetAudioInputDevices(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(GetAudioOutputDevices(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(IsAudioNoiseSupressionSupported(nullptr, &b), -1);
  // An unknown identifier also gives -1, so a supported endpoint is needed for the null result
  // pointer to be the cause.
  addEndpoint(DataFlow::Capture, L"mic", L"Microphone");
  EXPECT_EQ(IsAudioNoiseSupressionSupported(L"mic", nullptr), -1);
  // Set by hand to get past the -2 answer without a configuration or running threads.
  e.started = true;
  EXPECT_EQ(GetAudioNoiseSupressionState(nullptr, &b), -1);
  EXPECT_EQ(GetAudioNoiseSupressionState(L"mic", nullptr), -1);
  EXPECT_EQ(GetAudioNoiseSupressionProcessingDevice(nullptr), -1);
  EXPECT_EQ(SetAudioNoiseSupressionState(nullptr, true), -1);
  (void)n;
}

TEST_F(Exports, SettingsRoundTrip) {
  EXPECT_EQ(SetAnsStrength(2.5f, -1.0f), 0);  // no range check
  float mic = 0, speaker = 0;
  EXPECT_EQ(GetAnsStrength(&mic, &speaker), 0);
  EXPECT_EQ(mic, 2.5f);
  EXPECT_EQ(speaker, -1.0f);
  EXPECT_EQ(SetAECstate(true), 0);
  bool aec = false;
  EXPECT_EQ(GetAECstate(&aec), 0);
  EXPECT_TRUE(aec);
  // A refused rate changes nothing: the old rate stays and no restart is requested. An accepted
  // one sets both restart flags, even though the engine has not been started here.
  EXPECT_EQ(SetSamplingRate(44100), -3);
  int rate = 0;
  GetSamplingRate(&rate);
  EXPECT_EQ(rate, 16000);
  EXPECT_FALSE(engine().micRestart);
  EXPECT_EQ(SetSamplingRate(32000), 0);
  GetSamplingRate(&rate);
  EXPECT_EQ(rate, 32000);
  EXPECT_TRUE(engine().micRestart && engine().spkrRestart);
}

TEST_F(Exports, ProcessingDeviceList) {
  CSILonnxLib& e = engine();
  ASSERT_FALSE(e.deviceNames.empty());
  const int size = static_cast<int>(e.deviceNames.size());
  int count = -1;
  // Without a name array the call is a size query: the number of devices is both the result and
  // the count. With the array the result is 0, so a caller must not read the result as a count in
  // both forms.
  EXPECT_EQ(GetProcessingLocationDevices(&count, nullptr, nullptr, nullptr), size);
  EXPECT_EQ(count, size);

  // A long name is cut to 127 characters; the processor is entry 0, "CPU".
  e.deviceNames[0] = std::wstring(200, L'x');
  // Filled with '?' and not zeros, so a name copied without its terminator would show.
  std::vector<std::vector<wchar_t>> nameBuf(size, std::vector<wchar_t>(kNameChars, L'?'));
  std::vector<std::vector<wchar_t>> labelBuf(size, std::vector<wchar_t>(kNameChars, L'?'));
  std::vector<wchar_t*> names, labels;
  for (int k = 0; k < size; ++k) names.push_back(nameBuf[k].data()), labels.push_back(labelBuf[k].data());
  std::vector<int> indices(size, -1);
  count = -1;
  EXPECT_EQ(GetProcessingLocationDevices(&count, names.data(), indices.data(), labels.data()), 0);
  EXPECT_EQ(count, size);
  EXPECT_EQ(std::wstring(names[0]), std::wstring(127, L'x'));
  EXPECT_EQ(std::wstring(labels[0]), L"CPU");
  // The index handed out is the position in the device list, which is the number that
  // SetAudioNoiseSupressionProcessingDevice takes.
  for (int k = 0; k < size; ++k) EXPECT_EQ(indices[k], k);
  // Indices and labels are optional.
  EXPECT_EQ(GetProcessingLocationDevices(&count, names.data(), nullptr, nullptr), 0);
}

TEST_F(Exports, ChoosingTheProcessingDevice) {
  CSILonnxLib& e = engine();
  // Three devices: the processor and two adapters.
  e.deviceNames = {L"cpu", L"gpu A", L"gpu B"};
  // Names and labels are parallel lists, so both are replaced with the same length.
  e.deviceLabels = {L"CPU", L"dGPU", L"iGPU"};
  EXPECT_EQ(SetAudioNoiseSupressionProcessingDevice(-3), 0);  // counts as 0, the current one
  EXPECT_EQ(e.processingDevice, 0);
  // With three devices the valid numbers are 0 to 2. A number past the end is refused and leaves
  // the choice alone, whereas a negative one is taken as 0.
  EXPECT_EQ(SetAudioNoiseSupressionProcessingDevice(3), -1);
  EXPECT_EQ(e.processingDevice, 0);
  EXPECT_EQ(SetAudioNoiseSupressionProcessingDevice(2), 0);
  EXPECT_EQ(e.processingDevice, 2);
  // Adapters are numbered without the processor, so the adapter is the device number less one:
  // device 2 is adapter 1 and device 1 is adapter 0. Only useGpu tells whether adapterNo is in
  // use, since choosing the processor does not clear it.
  EXPECT_EQ(e.adapterNo, 1);
  EXPECT_TRUE(e.useGpu);
  EXPECT_EQ(SetAudioNoiseSupressionProcessingDevice(0), 0);
  EXPECT_EQ(e.processingDevice, 0);
  EXPECT_EQ(e.adapterNo, 1) << "the processor keeps the last adapter number";
  EXPECT_FALSE(e.useGpu);
  // Not started, or started without runners: no restart requests.
  EXPECT_FALSE(e.micRestart || e.spkrRestart);
  e.started = true;
  int device = -1;
  EXPECT_EQ(SetAudioNoiseSupressionProcessingDevice(1), 0);
  EXPECT_EQ(GetAudioNoiseSupressionProcessingDevice(&device), 0);
  EXPECT_EQ(device, 1);
  EXPECT_EQ(e.adapterNo, 0);
  EXPECT_FALSE(e.micRestart || e.spkrRestart);
}

TEST_F(Exports, StartAndKillCycle) {
  writeConfig(kWorkingConfig);
  enabledEngine();
  EXPECT_EQ(StartAudioNoiseSupressionProcess(), 0);
  // A second start is not an error but has a result of its own, 1, and leaves the engine started.
  EXPECT_EQ(StartAudioNoiseSupressionProcess(), 1);
  CSILonnxLib& e = engine();
  EXPECT_EQ(std::string(e.configDir), configDir());
  EXPECT_EQ(std::string(e.configPath), configDir() + "Default.silcfg");
  EXPECT_EQ(std::wstring(e.samplePath), platform::WidenUtf8(samplePath()));
  // 512 is BLOCK_SIZE1 of the working configuration, the block size for profile 1.
  EXPECT_EQ(e.blockLen, 512);
  // A fresh engine has this off and the configuration has no ENABLE_AEC line, so the first start
  // itself turns it on.
  EXPECT_TRUE(e.aecOn);

  // Switches per path; other path numbers change nothing.
  EXPECT_EQ(StartAudioNoiseSupression(2), 0);
  EXPECT_FALSE(e.micOn || e.spkrOn);
  EXPECT_EQ(StartAudioNoiseSupression(0), 0);
  EXPECT_TRUE(e.micOn);
  EXPECT_TRUE(e.micWakeEvent.Lock(0)) << "switching on wakes the path";
  EXPECT_EQ(StartAudioNoiseSupression(1), 0);
  EXPECT_TRUE(e.spkrOn);
  EXPECT_EQ(StopAudioNoiseSupression(0), 0);
  EXPECT_FALSE(e.micOn);
  EXPECT_EQ(StopAudioNoiseSupression(-1), 0);
  EXPECT_TRUE(e.spkrOn);

  // The start resets the rate to profile 1; a rate chosen later stays.
  EXPECT_EQ(SetSamplingRate(32000), 0);
  EXPECT_EQ(KillAudioNoiseSupressionProcess(), 0);
  EXPECT_FALSE(e.started);
  EXPECT_EQ(StartAudioNoiseSupression(0), -2);
  EXPECT_EQ(StartAudioNoiseSupressionProcess(), 0);
  // Unlike the strengths and the AEC switch in the next test, the rate does not survive a new
  // start: 32000 goes back to 16000.
  EXPECT_EQ(e.sampleRate, 16000);
}

TEST_F(Exports, ValuesOfAnEarlierStartSurvive) {
  // Strengths are percentages in the file and fractions in the engine: 40 becomes 0.4 and 60
  // becomes 0.6.
  writeConfig(std::string(kWorkingConfig) + "ENABLE_AEC:No\nANS_STRENGTHMIC:40\nANS_STRENGTHSPKR:60\n");
  enabledEngine();
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  ASSERT_EQ(KillAudioNoiseSupressionProcess(), 0);
  // The second configuration lacks the three keys. A missing key keeps the value in the engine and
  // does not bring back the defaults of 1.0 and AEC on.
  writeConfig(kWorkingConfig);
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  float mic = 0, speaker = 0;
  GetAnsStrength(&mic, &speaker);
  EXPECT_FLOAT_EQ(mic, 0.4f);
  EXPECT_FLOAT_EQ(speaker, 0.6f);
  EXPECT_FALSE(engine().aecOn);
}

TEST_F(Exports, StartFailures) {
  // Disabled: nothing happens, not even the folders.
  engine().disabled = true;
  writeConfig(kWorkingConfig);
  EXPECT_EQ(StartAudioNoiseSupressionProcess(), -1);
  // The disable decision is checked before any path is formed, so configDir is still empty.
  EXPECT_EQ(std::string(engine().configDir), "");
  // No configuration file: 3, not started, the folders prepared all the same.
  engine().disabled = false;
  // Only the file goes; its folder stays, so the result 3 is due to the configuration and not to a
  // missing folder.
  std::filesystem::remove(configDir() + "Default.silcfg");
  EXPECT_EQ(StartAudioNoiseSupressionProcess(), 3);
  EXPECT_EQ(StartAudioNoiseSupression(0), -2);
  // A failed start leaves the prepared paths behind, so a filled configDir does not mean that the
  // engine is started.
  EXPECT_EQ(std::string(engine().configDir), configDir());
  // An empty file counts the same as a missing one.
  writeConfig("");
  EXPECT_EQ(StartAudioNoiseSupressionProcess(), 3);
}

// The Windows folder decides the lengths: a configuration folder that fits but
// a configuration path that does not gives -1; a folder that does not fit
// leaves no folder to read from (3), never the host's current folder.
TEST_F(Exports, LongSystemRoots) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string base = root.path().string() + "/";
  // "/System32/Orvane/SIL/" adds 21 characters and "Default.silcfg" another 14. A root of 230
  // gives a folder of 251, which fits, and a file path of 265, which does not. A root of 240
  // already gives a folder of 261, which is too long.
  for (size_t length : {230u, 240u, 300u}) {
    SCOPED_TRACE(length);
    // The engine keeps its paths after a failed start, so without a reset the folder from the
    // round of 230 would still be there in the round of 240.
    ResetEngineForTesting();
    // The padding puts a '/' at positions 49, 99 and so on, because a single folder name of this
    // length could exceed the file system's limit for one name.
    std::string sysRoot = base;
    while (sysRoot.size() < length) sysRoot += sysRoot.size() % 50 == 49 ? '/' : 'r';
    // At length 300 the last character, position 299, would be a '/'. Replacing it keeps the root
    // free of a trailing separator and its length unchanged.
    sysRoot.back() = 'r';
    std::filesystem::create_directories(sysRoot + "/System32");
    setenv("SystemRoot", sysRoot.c_str(), 1);
    CSILonnxLib& e = enabledEngine();
    const int expected = length == 230 ? -1 : 3;
    EXPECT_EQ(StartAudioNoiseSupressionProcess(), expected);
    EXPECT_EQ(e.configDir[0] != '\0', length == 230);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, cwd) << "the current folder is restored";
  }
}

TEST_F(Exports, DefaultSelectionBeforeTheStart) {
  addEndpoint(DataFlow::Capture, L"mic-1", L"Microphone 1");
  addEndpoint(DataFlow::Capture, L"mic-2", L"Microphone 2");
  addEndpoint(DataFlow::Render, L"spk-1", L"Speakers");
  world.setDefault(DataFlow::Capture, L"mic-2");
  world.setDefault(DataFlow::Render, L"spk-1");
  writeConfig(kWorkingConfig);
  enabledEngine();
  // The answer is -2, but the flag is stored, and the start below selects mic-2 because of it.
  EXPECT_EQ(UseDefaultAudioInputDevice(true), -2);
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  CSILonnxLib& e = engine();
  ASSERT_TRUE(e.selectedCapture);
  std::wstring id;
  e.selectedCapture->getId(&id);
  EXPECT_EQ(id, L"mic-2");
  EXPECT_TRUE(e.micEndpointFound);
  // Both directions have a default, yet only the one whose flag is set gets selected.
  EXPECT_FALSE(e.selectedRender) << "the render default was not asked for";
  EXPECT_FALSE(e.spkrEndpointFound);

  // Started: the default render endpoint is selected and switched on; the
  // result is its index.
  EXPECT_EQ(UseDefaultAudioOutputDevice(true), 0);
  EXPECT_TRUE(e.spkrOn);
  e.selectedRender->getId(&id);
  EXPECT_EQ(id, L"spk-1");
  // 1 is the index of mic-2 in the capture list and not an error; failures are negative.
  EXPECT_EQ(UseDefaultAudioInputDevice(true), 1);
  EXPECT_TRUE(e.micOn);
  bool enabled = false;
  // An endpoint is reported as enabled when it is the selected one and its path is on. mic-1 fails
  // the first condition, and mic-2 fails the second once the path is stopped.
  EXPECT_EQ(GetAudioNoiseSupressionState(L"mic-2", &enabled), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(GetAudioNoiseSupressionState(L"mic-1", &enabled), 0);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(StopAudioNoiseSupression(0), 0);
  EXPECT_EQ(GetAudioNoiseSupressionState(L"mic-2", &enabled), 0);
  EXPECT_FALSE(enabled);
}

TEST_F(Exports, UseDefaultWithNoEndpointTurnsThePathOff) {
  writeConfig(kWorkingConfig);
  enabledEngine();
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  engine().micOn = true;
  // The result 0 is also what a default at index 0 gives, so micOn is what shows that nothing was
  // selected.
  EXPECT_EQ(UseDefaultAudioInputDevice(true), 0);
  EXPECT_FALSE(engine().micOn);
}

// The query works without a start and covers both directions. Identifiers must match in full, so
// "mi" does not find "mic", and a streaming endpoint is refused although it exists.
TEST_F(Exports, SupportedEndpoints) {
  addEndpoint(DataFlow::Capture, L"mic", L"Microphone (USB)");
  addEndpoint(DataFlow::Render, L"spk", L"Speakers");
  addEndpoint(DataFlow::Render, L"virt", L"Orvane Virtual Speaker (Orvane Streaming Audio Device)");
  struct Case {
    const wchar_t* id;
    int result;
  };
  const Case cases[] = {{L"mic", 0}, {L"spk", 0}, {L"virt", -1}, {L"unknown", -1}, {L"", -1}, {L"mi", -1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    bool supported = false;
    EXPECT_EQ(IsAudioNoiseSupressionSupported(cases[i].id, &supported), cases[i].result) << "case " << i;
    EXPECT_EQ(supported, cases[i].result == 0) << "case " << i;
  }
}

TEST_F(Exports, SampleLength) {
  writeConfig(kWorkingConfig);
  enabledEngine();
  // Preset to a non-zero value, because a failed query must write 0 as well as answer -1.
  float seconds = 5.0f;
  EXPECT_EQ(GetAudioSampleProps(&seconds), -1) << "no sample path before the first start";
  EXPECT_EQ(seconds, 0.0f);
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  const std::string sample = platform::NarrowUtf8(engine().samplePath);

  seconds = 5.0f;
  EXPECT_EQ(GetAudioSampleProps(&seconds), -1) << "no sample file";
  EXPECT_EQ(seconds, 0.0f);

  struct Case {
    int rate;
    int samples;
    float seconds;
  };
  // The length is samples divided by rate: 480000 / 16000 and 960000 / 32000 both give 30, and
  // 8000 / 16000 gives 0.5. The second case would come out as 60 if the rate were not taken from
  // the file.
  for (const Case& c : {Case{16000, 480000, 30.0f}, Case{32000, 960000, 30.0f}, Case{16000, 8000, 0.5f}}) {
    const std::vector<float> silence(c.samples, 0.0f);
    WriteWaveFile(sample.c_str(), c.rate, 16, c.samples, silence.data());
    seconds = -1.0f;
    EXPECT_EQ(GetAudioSampleProps(&seconds), 0) << c.rate << " " << c.samples;
    EXPECT_EQ(seconds, c.seconds) << c.rate << " " << c.samples;
  }

  // Not a WAV file, a truncated one, one that claims a rate of 0.
  std::ofstream(sample, std::ios::binary) << "this is not a sample";
  seconds = 5.0f;
  EXPECT_EQ(GetAudioSampleProps(&seconds), -1);
  EXPECT_EQ(seconds, 0.0f);
  const std::vector<float> one(16, 0.0f);
  // A rate of 0 in the header has to be refused before the division by it.
  WriteWaveFile(sample.c_str(), 0, 16, 16, one.data());
  seconds = 5.0f;
  EXPECT_EQ(GetAudioSampleProps(&seconds), -1);
  EXPECT_EQ(seconds, 0.0f);
  EXPECT_EQ(GetAudioSampleProps(nullptr), -1);
}

// The sample's path has one length limit on every side: the recording keeps
// its name whole or not at all, and the replay and the length query read it
// exactly when the recording could write it, never a file of a cut name.
TEST_F(Exports, TheSamplePathHasOneLengthLimitForWritingReplayingAndItsLength) {
  writeConfig(kWorkingConfig);
  enabledEngine();
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  const std::vector<float> second(16000, 0.0f);
  for (const size_t length :
       {static_cast<size_t>(kStreamNameBytes - 1), static_cast<size_t>(kStreamNameBytes)}) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    const bool fits = length < static_cast<size_t>(kStreamNameBytes);
    std::string path = root.path().string() + "/";
    // Pads the file name so that the whole path has the wanted length, with 4 bytes kept for
    // ".wav". A folder part of 40 bytes and a length of 255 would give 211 letters.
    path += std::string(length - path.size() - 4, 'a') + ".wav";
    ASSERT_EQ(path.size(), length);
    const std::wstring wide = platform::WidenUtf8(path);

    AudioStream recording;
    recording.Open(kStreamNone, L"", kStreamFile, wide.c_str(), 12, 16000);
    EXPECT_EQ(std::string(recording.sinkFileName), fits ? path : "");

    // The file is written at both lengths, so when the longer path is refused, it is not because
    // the file is missing. 16000 samples at 16000 per second make the expected 1.0 second.
    WriteWaveFile(path.c_str(), 16000, 16, static_cast<int32_t>(second.size()), second.data());
    // The start's path is overwritten directly, since the length query reads it from the engine.
    // wcsncpy fills the rest with zeros but never touches the last element, which must already be
    // zero.
    std::wcsncpy(engine().samplePath, wide.c_str(), kSamplePathChars - 1);
    float seconds = -1.0f;
    EXPECT_EQ(GetAudioSampleProps(&seconds), fits ? 0 : -1);
    EXPECT_EQ(seconds, fits ? 1.0f : 0.0f);
    AudioStream replay;
    EXPECT_EQ(replay.Open(kStreamFile, wide.c_str(), kStreamNone, L"", 12, 16000), fits);
  }
  KillAudioNoiseSupressionProcess();
}

// The sample exports set the mode and start the path's thread. With no
// endpoint at all the thread cannot initialise and ends, and the mode stays
// until it is cancelled; the kill leaves no thread behind.
TEST_F(Exports, SampleExportsWithoutEndpointsKeepTheirModeUntilCancelled) {
  writeConfig(kWorkingConfig);
  CSILonnxLib& e = enabledEngine();
  ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
  const auto ended = [](zel::ZELThread& thread) {
    // Polls up to 500 times with 10 ms between, so a thread that does not end fails the test after
    // about five seconds and does not hang it.
    for (int i = 0; i < 500 && thread.IsRunning(); ++i) platform::sleepMs(10);
    return !thread.IsRunning();
  };

  EXPECT_EQ(RecordAudioSample(), 0);
  EXPECT_TRUE(ended(e.micThread)) << "a microphone thread without an endpoint ends";
  // Read after the thread has ended, which shows that the thread does not clear the mode itself.
  // Only the cancelling call does, so the mode is no sign of a running thread.
  EXPECT_EQ(e.sampleMode, kSampleRecording);
  EXPECT_EQ(CancelRecording(), 0);
  EXPECT_EQ(e.sampleMode, kSampleNone);

  EXPECT_EQ(ReplayAudioSample(2.5f), 0);
  EXPECT_TRUE(ended(e.spkrThread)) << "a speaker thread without an endpoint ends";
  EXPECT_EQ(e.sampleMode, kSampleReplay);
  // The start position is kept in the engine, where it can be read even though this thread ended
  // without playing anything.
  EXPECT_EQ(e.replayStart, 2.5f);
  EXPECT_EQ(PauseReplay(), 0);
  EXPECT_EQ(e.sampleMode, kSampleNone);

  EXPECT_EQ(KillAudioNoiseSupressionProcess(), 0);
  EXPECT_FALSE(e.micThread.IsRunning());
  EXPECT_FALSE(e.spkrThread.IsRunning());
}

}  // namespace
