// The paths through what a working day brings, on the simulated audio world:
// the audio server lost and back, a microphone or an output unplugged and
// plugged in again, the default device changed, a rate change arriving while
// a path restarts, and another process holding the virtual devices. Each
// path comes back by itself and nothing is left behind.
#include "DTLN-onnx.h"
#include "PathSimFixture.h"

namespace {

using namespace pathsim;

class PathRecoveryTest : public PathSimTest {
 protected:
  // Whether the microphone's pushed audio reaches the virtual microphone
  // (model gain 4, within the sample rounding) after `from` samples of it.
  bool CarriesMicrophone(size_t from, const std::vector<float>& in) {
    const std::vector<float> out = VirtualMicrophone();
    if (out.size() < from + in.size()) return false;
    const std::vector<float> tail(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    float worst = 0.0f;
    BestLag(in, tail, kModelGain, tail.size() - 4000, 4000, &worst);
    return worst <= 1.5f / 32768.0f * kModelGain + 1e-4f;
  }

  // Both paths up on "mic" and "spk", suppressing.
  void StartBoth() {
    UseDefaultAudioInputDevice(true);
    UseDefaultAudioOutputDevice(true);
    ASSERT_EQ(StartAudioNoiseSupressionProcess(), 0);
    ASSERT_EQ(SetAudioNoiseSupressionState(L"mic", true), 0);
    ASSERT_EQ(SetAudioNoiseSupressionState(L"spk", true), 0);
    ASSERT_TRUE(WaitFor([&] { return StreamStarted(world, L"mic"); }, 10));
  }
  // Pushes noise into a microphone until it comes out of the virtual
  // microphone (a path that took the device back), at most `seconds`.
  bool MicrophoneComesThrough(const std::wstring& mic, unsigned seed, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      if (StreamStarted(world, mic)) {
        const size_t from = VirtualMicrophone().size();
        const std::vector<float> in = Noise(16000, 0.05f, seed++);
        world.pushCapture(mic, Stereo(in));
        if (WaitFor([&] { return CarriesMicrophone(from, in); }, 3)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // What applications play comes out of the speakers, at most `seconds`.
  bool SpeakersComeThrough(int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      world.clearRendered(L"spk");
      if (PlayIntoVirtualSpeaker(Noise(3200, 0.05f, 21)) &&
          WaitFor([&] { return Speakers().size() >= 3200; }, 1))
        return true;
    }
    return false;
  }
  // The loopback streams opened on an endpoint (the speaker path's capture).
  int Loopbacks(const std::wstring& id) const {
    const std::vector<platform::sim::SimStream> streams = world.streams(id);
    return static_cast<int>(
        std::count_if(streams.begin(), streams.end(), [](const auto& s) { return s.loopback; }));
  }
};

TEST_F(PathRecoveryTest, BothPathsComeBackAfterTheServerWasLost) {
  StartBoth();
  ASSERT_TRUE(MicrophoneComesThrough(L"mic", 1, 10));
  ASSERT_TRUE(SpeakersComeThrough(10));

  world.loseServer();
  // The virtual microphone's recorders keep hearing something: silence,
  // once what was on its way has played.
  const size_t before = VirtualMicrophone().size();
  EXPECT_TRUE(WaitFor([&] { return VirtualMicrophone().size() > before + 16000; }, 5))
      << "the virtual microphone got nothing while the server was away";
  const std::vector<float> meanwhile = VirtualMicrophone();
  for (size_t i = meanwhile.size() - 8000; i < meanwhile.size(); ++i)
    ASSERT_EQ(meanwhile[i], 0.0f) << "sample " << i;

  world.restoreServer();
  EXPECT_TRUE(MicrophoneComesThrough(L"mic", 2, 10));
  EXPECT_TRUE(SpeakersComeThrough(10));
  EXPECT_TRUE(engine().micThread.IsRunning());
  EXPECT_TRUE(engine().spkrThread.IsRunning());
}

TEST_F(PathRecoveryTest, AnUnpluggedMicrophoneIsTakenBackWithoutRestartingThePath) {
  StartBoth();
  ASSERT_TRUE(MicrophoneComesThrough(L"mic", 3, 10));
  const size_t connections = fake.log().micStatus.size();
  world.removeEndpoint(L"mic");
  const size_t before = VirtualMicrophone().size();
  EXPECT_TRUE(WaitFor([&] { return VirtualMicrophone().size() > before + 8000; }, 5))
      << "no silence for the virtual microphone's recorders";
  addEndpoint(DataFlow::Capture, L"mic", L"Headset Mic");
  EXPECT_TRUE(MicrophoneComesThrough(L"mic", 4, 10));
  // The virtual microphone was never disconnected in between.
  EXPECT_EQ(fake.log().micStatus.size(), connections);

  // Back once more, but refusing its first two opens (as a device does while
  // its server is still starting): a capture that did not open is tried
  // again like one that went away, not read for ever.
  world.removeEndpoint(L"mic");
  const size_t gone = VirtualMicrophone().size();
  ASSERT_TRUE(WaitFor([&] { return VirtualMicrophone().size() > gone + 8000; }, 5));
  platform::sim::SimEndpoint refusing;
  refusing.id = L"mic";
  refusing.friendlyName = L"Headset Mic";
  refusing.flow = DataFlow::Capture;
  refusing.initializeResult = platform::kAudioFail;
  refusing.initializeFailures = 2;
  world.addEndpoint(refusing);
  EXPECT_TRUE(MicrophoneComesThrough(L"mic", 5, 10));
}

TEST_F(PathRecoveryTest, AnUnpluggedOutputIsTakenBackWithoutARestartStorm) {
  StartBoth();
  ASSERT_TRUE(SpeakersComeThrough(10));
  const std::wstring speakerId = world.virtualDeviceId(platform::VirtualDeviceKind::Speaker);
  const int loopbacks = Loopbacks(speakerId);
  world.removeEndpoint(L"spk");
  // Applications go on playing while there is no output.
  for (int i = 0; i < 10; ++i) {
    PlayIntoVirtualSpeaker(Noise(1600, 0.05f, 30 + i));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Loopbacks(speakerId), loopbacks) << "the path restarted while its output was away";
  addEndpoint(DataFlow::Render, L"spk", L"Desk Speakers");
  EXPECT_TRUE(SpeakersComeThrough(10));
  EXPECT_EQ(Loopbacks(speakerId), loopbacks);
}

TEST_F(PathRecoveryTest, WithUseDefaultTheMicrophonePathFollowsANewDefault) {
  StartBoth();
  ASSERT_TRUE(MicrophoneComesThrough(L"mic", 5, 10));
  world.setDefault(DataFlow::Capture, L"mic2");
  EXPECT_TRUE(MicrophoneComesThrough(L"mic2", 6, 10));
  std::wstring selected;
  engine().selectedCapture->getId(&selected);
  EXPECT_EQ(selected, L"mic2");
}

// Rate changes that come while a path restarts: whatever the order, the
// path ends on the last rate with a runner of that profile's block.
TEST_F(PathRecoveryTest, RateChangesDuringARestartEndOnOneConsistentProfile) {
  StartBoth();
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(SetSamplingRate(i % 2 == 0 ? 32000 : 16000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30 * i));
  }
  ASSERT_EQ(SetSamplingRate(32000), 0);
  ASSERT_TRUE(WaitFor(
      [&] {
        DTLNRunner* mic = engine().micRunner;
        DTLNRunner* spkr = engine().spkrRunner;
        return !engine().micRestart && !engine().spkrRestart && mic != nullptr && spkr != nullptr &&
               StreamStarted(world, L"mic", 32000);
      },
      20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(engine().micRunner.load()->block_len, 1024);
  EXPECT_EQ(engine().micRunner.load()->block_shift, 256);
  EXPECT_EQ(engine().spkrRunner.load()->block_len, 1024);
  const size_t from = VirtualMicrophone().size();
  const std::vector<float> in = Noise(32000, 0.05f, 8);
  world.pushCapture(L"mic", Stereo(in));
  EXPECT_TRUE(WaitFor([&] { return CarriesMicrophone(from, in); }, 10));
}

// Another live process holds the virtual devices (a panel running there):
// this one says so and touches nothing.
TEST_F(PathRecoveryTest, AnotherOwnerOfTheVirtualDevicesIsLeftAlone) {
  world.setVirtualDeviceOwner(4242);
  EXPECT_EQ(StartAudioNoiseSupressionProcess(), 5);
  int owner = 0;
  EXPECT_EQ(GetVirtualDeviceOwner(&owner), 0);
  EXPECT_EQ(owner, 4242);
  EXPECT_EQ(SetAudioNoiseSupressionState(L"mic", true), -2) << "not started";
  EXPECT_EQ(world.liveVirtualDevices(), 0);
  world.setVirtualDeviceOwner(0);
  EXPECT_EQ(GetVirtualDeviceOwner(&owner), 1);
  StartBoth();
  EXPECT_EQ(GetVirtualDeviceOwner(&owner), 0);
  EXPECT_EQ(owner, static_cast<int>(getpid()));
  KillAudioNoiseSupressionProcess();
  EXPECT_EQ(world.liveVirtualDevices(), 0) << "the devices outlived the shutdown";
}

// The selected output is replaced on the host thread (a listing with "use
// default" on makes the default the selection) while the speaker thread
// opens its stream on it (every rate change makes it open again):
// ThreadSanitizer watches the hand-over.
TEST_F(PathRecoveryTest, TheSelectionIsHandedOverSafelyWhileAPathReadsIt) {
  StartBoth();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(SetSamplingRate(i % 2 == 0 ? 32000 : 16000), 0);
    int count = 0;
    ASSERT_EQ(GetAudioOutputDevices(&count, nullptr, nullptr, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * (i % 3)));
  }
  ASSERT_EQ(SetSamplingRate(16000), 0);
  EXPECT_TRUE(SpeakersComeThrough(10));
}

}  // namespace
