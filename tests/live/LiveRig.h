// The rig of the end-to-end tests: an audio server of the test's own with a
// test microphone (a null sink fed by paplay, offered as a remap source of its
// monitor) and test speakers (a null sink, the default one, recorded at its
// monitor); a system root of its own (the build's, copied, so the test may
// change its configuration); the engine started through the exports; and
// paplay / parec for what goes in and comes out.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "PrivatePulseServer.h"
#include "ScopedEnv.h"
#include "TempFolder.h"

namespace siltest {

constexpr char kTestMicName[] = "Test Microphone";
constexpr char kTestSpeakersName[] = "Test Speakers";

class LiveRig {
 public:
  explicit LiveRig(ServerKind kind = ServerKind::PulseAudio);
  ~LiveRig();
  LiveRig(const LiveRig&) = delete;
  LiveRig& operator=(const LiveRig&) = delete;

  // False with why() when the server or the rig could not be made.
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  PrivatePulseServer& server() { return *server_; }

  // The PulseAudio names of the rig's devices (also the endpoint identifiers).
  const std::string& micFeed() const { return micFeed_; }  // sink whose monitor is the test microphone
  const std::string& mic() const { return mic_; }
  const std::string& speakers() const { return speakers_; }
  std::wstring micId() const;
  std::wstring speakersId() const;
  // The PulseAudio name of a source or sink by its description ("" if none).
  std::string sourceNamed(const std::string& description) const;
  std::string sinkNamed(const std::string& description) const;

  // The configuration file of the rig's system root, and a rewrite of one
  // of its settings.
  std::string configFile() const;
  void setConfig(const std::string& key, const std::string& value);

  // Plays mono samples into a sink (paplay, float frames at rate) and
  // returns its PID; waitPlayed waits (bounded) for it to end.
  pid_t play(const std::vector<float>& samples, int rate, const std::string& sink);
  bool waitPlayed(pid_t player, int timeoutMs);
  // Records a source (parec, mono float frames at rate) until stopped.
  pid_t record(const std::string& source, int rate, const std::string& name);
  std::vector<float> stopRecording(pid_t recorder, const std::string& name);

  // Once something plays into the test microphone's feed: the feed plays
  // from now on at the latency its streams ask for. A PulseAudio null sink
  // made while no stream asks for less mixes 2 s ahead and takes nothing new
  // until that has played, so the microphone would hand a path that joins
  // 2 s of what it mixed before (silence) where a real one hands what it
  // hears now. Nothing to do on PipeWire, whose null sink mixes nothing
  // ahead. False when nothing came to play within a few seconds or pactl
  // failed.
  bool micHearsNow();

  // The test microphone's module unloaded (the microphone unplugged); and
  // loaded again (plugged back). False when pactl fails.
  bool unplugMic();
  bool plugMic();

  // The server restarts (PrivatePulseServer::restart) and the rig's devices
  // are made again under their names. False with why() when that fails.
  bool restartServer();

  // module-loopback from the speakers' monitor into the microphone's feed:
  // the echo of the room. Its module index, or -1.
  int addEcho(int delayMs);

  // The modules of this library loaded now (by our marker), for the
  // nothing-left-behind checks.
  int ourModules() const;
  // Whether some stream records the source (the path's capture is up).
  bool recorded(const std::string& source) const;

 private:
  std::string file(const std::string& name) const;
  bool makeDevices();
  // Whether some stream of the `streams` listing ("sink-inputs") is on the
  // device of that name in the `devices` listing ("sinks").
  bool streamOn(const char* devices, const char* streams, const std::string& device) const;

  std::unique_ptr<PrivatePulseServer> server_;
  std::unique_ptr<ScopedPulseServer> scope_;
  TempFolder root_;
  // The user's runtime folder (where the test sample goes): the test's own,
  // so that a person's sample is neither read nor replaced.
  std::unique_ptr<ScopedEnv> runtime_;
  std::string savedRoot_;
  bool hadRoot_ = false;
  std::string micFeed_ = "sil_test_mic_feed";
  std::string mic_ = "sil_test_mic";
  std::string speakers_ = "sil_test_speakers";
  int micModule_ = -1;
  bool ready_ = false;
  std::string why_;
};

// Level of samples [from, to) in dB full scale (RMS).
double LevelDb(const std::vector<float>& x, size_t from, size_t to);

}  // namespace siltest
