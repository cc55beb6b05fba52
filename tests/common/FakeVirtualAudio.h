// A scripted stand-in for the media runtime's virtual audio manager and
// devices, for tests of the stream player and the paths on the simulated
// audio world.
//
//   platform::sim::AudioWorld world;  ... installAudio(&world);
//   FakeVirtualAudio fake;            // installs its loader: the real runtime,
//                                     // but ZELCreateVirtualAudioManager is the fake's
//   fake.script.submitAnswers = {25, 25, 0};
//   ... player.Open(...) ...
//   EXPECT_EQ(fake.log().submits, 3);
//
// With script.addEndpoints (the default), a connected device is also a device
// of the simulated world (platform::audio().createVirtualDevice): the
// microphone's submitted frames come out of its capture endpoint, the speaker
// is a render endpoint carrying the streaming marker. One fake at a time, and
// it must outlive the objects it handed out (a player gives them back when it
// is destroyed); it restores the Linux loader when it goes. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "zelrt/zelrt.h"

struct FakeVirtualAudioScript {
  int32_t createResult = zel::ZEL_OK;
  int32_t openResult = zel::ZEL_OK;  // of both Open calls
  bool openGivesDevice = true;       // a device comes back even when the open fails
  // What GetStatus reports after SetStatus(1); 0: the status that was set.
  uint32_t statusAfterConnect = 0;
  int32_t disconnectResult = zel::ZEL_OK;  // SetStatus(2)
  // Answers to the microphone's SubmitSamples, in order; 0 once used up.
  std::deque<int32_t> submitAnswers;
  bool addEndpoints = true;
  bool exportCreate = true;  // false: the runtime lacks ZELCreateVirtualAudioManager
};

struct FakeVirtualAudioLog {
  int creates = 0;
  int managerReleases = 0;
  int deviceReleases = 0;
  std::vector<uint32_t> micStatus;  // every SetStatus of a microphone, in order
  std::vector<uint32_t> speakerStatus;
  std::vector<zel::ZELVirtualAudioFormat> micFormats;
  std::vector<zel::ZELVirtualAudioFormat> speakerFormats;
  int submits = 0;
  int resets = 0;
  std::vector<uint8_t> submitted;  // bytes of the submissions answered 0
  std::vector<uint32_t> periods;   // every SetPeriod, in order
};

class FakeVirtualAudio {
 public:
  FakeVirtualAudio();
  ~FakeVirtualAudio();
  FakeVirtualAudio(const FakeVirtualAudio&) = delete;
  FakeVirtualAudio& operator=(const FakeVirtualAudio&) = delete;

  // Changed by the test before (or between) the calls under test.
  FakeVirtualAudioScript script;
  FakeVirtualAudioLog log() const;
  // A fresh script and an empty log.
  void reset();
  // The submitted bytes as 16-bit samples (the player's device format).
  std::vector<int16_t> submittedSamples() const;

  // For the fake's objects; a test changes `script` only while no other
  // thread uses the fake, or under this lock.
  mutable std::mutex mutex;
  FakeVirtualAudioLog records;
};
