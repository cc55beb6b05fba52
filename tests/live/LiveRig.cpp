/*
 * Sets up a private audio server with a pretend microphone and speakers, and gives tests the means
 * to play, record, add echo and inspect streams on it. The constructor starts the server, makes
 * the devices, copies the built system root and points the environment at that copy; the first
 * failure stops it, with the reason in why_ and ready_ left unset. The microphone is a source
 * remapped from the monitor of a feed sink, so whatever is played into the feed is what the
 * microphone hears. Device and stream queries ask pactl afresh on each call.
 */
#include "LiveRig.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "PulseTestStreams.h"
#include "TestPaths.h"
#include "platform/WideText.h"

namespace siltest {
namespace {

// A description in the one form both servers read whole.
std::string Described(const char* key, const std::string& description) {
  // The description sits in single quotes inside the double-quoted property list, so it can hold
  // spaces but no quote of either kind.
  return std::string(key) + "=\"device.description='" + description + "'\"";
}

// The name of the first sink or source whose description is `description`,
// from `pactl list sinks|sources`.
std::string NameByDescription(const std::string& listing, const std::string& description) {
  std::istringstream lines(listing);
  std::string name;
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const std::string text = line.substr(start);
    // A device's name is listed before its description, so the latest name seen belongs to the
    // description being compared. "Name: " is six characters long, hence substr(6).
    if (text.rfind("Name: ", 0) == 0) name = text.substr(6);
    // The whole line must match, so a longer description that begins the same way is not taken.
    if (text == "Description: " + description) return name;
  }
  return "";
}

}  // namespace

LiveRig::LiveRig(ServerKind kind) {
  server_ = std::make_unique<PrivatePulseServer>(kind);
  if (!server_->running()) {
    why_ =
        std::string("could not start the ") + ServerKindName(kind) + " test server: " + server_->startError();
    return;
  }
  scope_ = std::make_unique<ScopedPulseServer>(server_->serverAddress());
  if (!makeDevices()) return;
  // The build's system root, copied so a test may change its configuration.
  const std::filesystem::path built = std::filesystem::path(sil::test::BinDir()).parent_path() / "windows";
  std::error_code error;
  std::filesystem::copy(built, root_.path() / "windows", std::filesystem::copy_options::recursive, error);
  // The error_code form of copy reports a failure here instead of throwing. The second check
  // catches a root that was copied but has no configuration in it.
  if (error || !std::filesystem::exists(configFile())) {
    why_ = "no system root at " + built.string() + " to copy";
    return;
  }
  // The comma puts both assignments under the if. The old value is copied into a string because
  // the setenv below may invalidate the pointer from getenv.
  if (const char* previous = std::getenv("SystemRoot")) savedRoot_ = previous, hadRoot_ = true;
  setenv("SystemRoot", (root_.path() / "windows").c_str(), 1);
  const std::filesystem::path runtime = root_.path() / "runtime";
  // Mode 0700, because a runtime folder is meant to be open to its owner alone.
  if (mkdir(runtime.c_str(), 0700) != 0) {
    why_ = "cannot make a runtime folder at " + runtime.string();
    return;
  }
  runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime.string());
  ready_ = true;
}

// At 48000 Hz, as a desktop's devices run: the paths' streams are converted
// by the server, as they are there.
bool LiveRig::makeDevices() {
  // The chain runs left to right and stops at the first failure, and its order matters: the feed
  // sink must exist before plugMic uses its monitor, and the defaults can only name devices
  // already made.
  if (server_->loadModule("module-null-sink", {"sink_name=" + speakers_, "rate=48000",
                                               Described("sink_properties", kTestSpeakersName)}) < 0 ||
      server_->loadModule("module-null-sink", {"sink_name=" + micFeed_, "rate=48000",
                                               Described("sink_properties", "Test Microphone Feed")}) < 0 ||
      !plugMic() || server_->pactl({"set-default-sink", speakers_}) != 0 ||
      server_->pactl({"set-default-source", mic_}) != 0) {
    why_ = "could not make the test microphone and speakers with pactl";
    return false;
  }
  return true;
}

bool LiveRig::plugMic() {
  // The module index is kept for unplugMic; a negative one means that the microphone is not
  // plugged in.
  micModule_ =
      server_->loadModule("module-remap-source", {"source_name=" + mic_, "master=" + micFeed_ + ".monitor",
                                                  Described("source_properties", kTestMicName)});
  return micModule_ >= 0;
}

bool LiveRig::unplugMic() {
  const bool unloaded = micModule_ >= 0 && server_->pactl({"unload-module", std::to_string(micModule_)}) == 0;
  // The index is forgotten whether or not unloading worked, so a second call returns false without
  // asking the server again.
  micModule_ = -1;
  return unloaded;
}

// Modules loaded at run time do not outlive the server, so the devices are made again, which also
// renews micModule_.
bool LiveRig::restartServer() {
  if (!server_->restart()) {
    why_ = "the test server did not come back: " + server_->startError();
    return false;
  }
  return makeDevices();
}

LiveRig::~LiveRig() {
  if (hadRoot_) {
    setenv("SystemRoot", savedRoot_.c_str(), 1);
  } else {
    unsetenv("SystemRoot");
  }
}

std::wstring LiveRig::micId() const { return platform::WidenUtf8(mic_); }
std::wstring LiveRig::speakersId() const { return platform::WidenUtf8(speakers_); }

std::string LiveRig::sourceNamed(const std::string& description) const {
  return NameByDescription(server_->pactlOutput({"list", "sources"}), description);
}
std::string LiveRig::sinkNamed(const std::string& description) const {
  return NameByDescription(server_->pactlOutput({"list", "sinks"}), description);
}

std::string LiveRig::configFile() const {
  return (root_.path() / "windows/System32/Orvane/SIL/Default.silcfg").string();
}

// Drops the lines of this key and appends the new one. The colon belongs to the match, so setting
// MODEL_TYPE leaves a MODEL_TYPE1 line in place, and the appended line overrides it by coming
// later.
void LiveRig::setConfig(const std::string& key, const std::string& value) {
  std::ifstream in(configFile());
  std::string text, line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) != 0) text += line + "\n";
  }
  // Everything needed is in memory by now, and opening with trunc below empties the file.
  in.close();
  text += key + ":" + value + "\n";  // the later line wins
  std::ofstream(configFile(), std::ios::trunc) << text;
}

std::string LiveRig::file(const std::string& name) const { return (root_.path() / name).string(); }

pid_t LiveRig::play(const std::vector<float>& samples, int rate, const std::string& sink) {
  // Shared by all rigs in the process, so each playback has its own file and a new one cannot
  // overwrite what an earlier player is still reading.
  static int n = 0;
  const std::string path = file("play-" + std::to_string(++n) + ".f32");
  if (!WriteRawFloats(path, samples)) return -1;
  return server_->playRaw(path, rate, sink);
}

// True only when the player exits by itself with status 0. One that is ended by a signal or is
// still running at the deadline counts as failed, and the latter is stopped first.
bool LiveRig::waitPlayed(pid_t player, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG makes waitpid return at once while the player runs, so the deadline is checked about
    // every 20 ms.
    if (waitpid(player, &status, WNOHANG) == player) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StopProcess(player);
  return false;
}

// Records mono 32-bit floats into a file called after name. The same name has to be passed to
// stopRecording, which reads that file back.
pid_t LiveRig::record(const std::string& source, int rate, const std::string& name) {
  return server_->spawn({"parec", "--raw", "--format=float32le", "--channels=1",
                         "--rate=" + std::to_string(rate), "--device=" + source, "--latency-msec=100"},
                        file(name + ".f32"));
}

std::vector<float> LiveRig::stopRecording(pid_t recorder, const std::string& name) {
  // Stopped before reading, so the file no longer grows. An incomplete float at its end is dropped
  // by the loop below.
  StopProcess(recorder);
  std::ifstream in(file(name + ".f32"), std::ios::binary);
  std::vector<float> out;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
  return out;
}

// Feeds the speakers' monitor into the microphone's feed, so the microphone hears what is played
// about delayMs later. With adjust_time=0 the loopback does not keep correcting its rate, and the
// dont_move options hold both ends in place when default devices change. Returns the module index,
// or a negative number on failure.
int LiveRig::addEcho(int delayMs) {
  return server_->loadModule("module-loopback", {"source=" + speakers_ + ".monitor", "sink=" + micFeed_,
                                                 "latency_msec=" + std::to_string(delayMs), "adjust_time=0",
                                                 "source_dont_move=true", "sink_dont_move=true"});
}

int LiveRig::ourModules() const {
  std::istringstream lines(server_->pactlOutput({"list", "short", "modules"}));
  int n = 0;
  for (std::string line; std::getline(lines, line);) {
    // The short listing includes each module's arguments, where this owner mark shows up.
    if (line.find("silonnxlib.owner=") != std::string::npos) ++n;
  }
  return n;
}

// With PipeWire there is nothing to do. Otherwise it waits up to 5 seconds for a stream into the
// feed and then suspends and resumes that sink, so playback must have been started before this
// call.
bool LiveRig::micHearsNow() {
  if (server_->kind() == ServerKind::PipeWire) return true;
  const bool playing = siltest::WaitUntil([&] { return streamOn("sinks", "sink-inputs", micFeed_); }, 5000);
  if (!playing) {
    why_ = "nothing plays into the test microphone";
    return false;
  }
  if (server_->pactl({"suspend-sink", micFeed_, "1"}) != 0 ||
      server_->pactl({"suspend-sink", micFeed_, "0"}) != 0) {
    why_ = "pactl could not suspend and resume the test microphone's feed";
    return false;
  }
  return true;
}

bool LiveRig::recorded(const std::string& source) const {
  return streamOn("sources", "source-outputs", source);
}

// Takes two lookups, because the stream list names its device by index and not by name. If the
// device list has "3 mic", a stream line beginning "12 3" is on it. An unknown device gives false.
bool LiveRig::streamOn(const char* devices, const char* streams, const std::string& device) const {
  std::istringstream listed(server_->pactlOutput({"list", "short", devices}));
  std::string index;
  for (std::string line; std::getline(listed, line);) {
    std::istringstream fields(line);
    std::string i, name;
    fields >> i >> name;
    if (name == device) index = i;
  }
  if (index.empty()) return false;
  std::istringstream on(server_->pactlOutput({"list", "short", streams}));
  for (std::string line; std::getline(on, line);) {
    std::istringstream fields(line);
    std::string i, of;
    fields >> i >> of;
    if (of == index) return true;
  }
  return false;
}

// Mean power in decibels: a constant 0.5 gives 0.25, about -6 dB. The added 1e-20 keeps log10 away
// from zero, so pure silence comes out at about -200, the value also returned for an empty range.
double LevelDb(const std::vector<float>& x, size_t from, size_t to) {
  to = std::min(to, x.size());
  if (from >= to) return -200.0;
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-20);
}

}  // namespace siltest
