/*
 * Runs the library for the panel and reports its condition as one state object. startUp loads and
 * starts the library, applies the remembered choices and then starts a timer; requests from the
 * panel and the timer's polls call the library, read its values back into state_ and publish a
 * copy by signal. The person's wishes for the two switches are held apart in wantMic_ and
 * wantSpeaker_, because selecting an endpoint has to turn both on for a moment. startUp comes
 * first, as most requests do nothing until the library is loaded or started.
 */
#include "LibraryWorker.h"

#include <QDateTime>
#include <cmath>

#include "AudioProbe.h"
#include "DisableReason.h"
#include "EndpointList.h"
#include "LibraryReports.h"
#include "NameBuffers.h"
#include "PathNumbers.h"
#include "StartResult.h"
#include "platform/WideText.h"

namespace {

constexpr int kPollMs = 500;
// The endpoint lists and the server are asked again every this many polls.
constexpr int kListingPolls = 6;
// Older notes are dropped from the front once there are more than this.
constexpr int kMostNotes = 2;
// A replay is followed for its length and this much more: the speaker path
// opens the file at its next pass.
constexpr float kReplayTailSeconds = 1.0f;

QString Text(const std::wstring& wide) { return QString::fromStdWString(wide); }
QString Text(const std::string& narrow) { return QString::fromStdString(narrow); }
std::wstring Wide(const QString& text) { return text.toStdWString(); }

// Rounded, not cut: a strength set as a percentage over 100 may come back slightly below the whole
// figure, and truncation would show one percent less.
int Percent(float strength) { return static_cast<int>(std::lround(strength * 100.0f)); }

qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

bool Listed(const QVector<EndpointChoice>& list, const QString& id) {
  for (const EndpointChoice& e : list) {
    if (e.id == id) return true;
  }
  return false;
}

// Both results are cleared first, so a failed listing leaves an empty list and no default instead
// of the previous ones.
void Fill(EndpointListCall call, QVector<EndpointChoice>* out, QString* defaultId) {
  EndpointListing listing;
  std::string why;
  out->clear();
  defaultId->clear();
  if (!ListEndpoints(call, &listing, &why)) return;
  for (const EndpointEntry& e : listing.entries) out->push_back({Text(e.name), Text(e.id)});
  *defaultId = Text(listing.defaultId);
}

}  // namespace

LibraryWorker::LibraryWorker() {
  // As a child of the worker the timer follows it to another thread. It is not started here but at
  // the end of a successful startUp.
  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(kPollMs);
  connect(pollTimer_, &QTimer::timeout, this, &LibraryWorker::poll);
}

LibraryWorker::~LibraryWorker() = default;

// Only stores the text; it reaches the panel with the caller's next publish().
void LibraryWorker::note(const QString& text) {
  state_.notes.push_back(text);
  while (state_.notes.size() > kMostNotes) state_.notes.pop_front();
}

void LibraryWorker::publish() {
  // endpointsChanged goes out only when an identifier differs from the last one sent, and before
  // the state that contains it.
  if (state_.inputId != lastInputId_ || state_.outputId != lastOutputId_) {
    lastInputId_ = state_.inputId;
    lastOutputId_ = state_.outputId;
    emit endpointsChanged(state_.inputId, state_.outputId);
  }
  emit stateChanged(state_);
}

void LibraryWorker::listEndpoints() {
  state_.serverReached = ProbeAudio(L"", L"").serverReached;
  Fill(lib_.GetAudioInputDevices, &state_.inputs, &state_.defaultInputId);
  Fill(lib_.GetAudioOutputDevices, &state_.outputs, &state_.defaultOutputId);
}

void LibraryWorker::listDevices() {
  int count = 0;
  // With null arrays the call serves to learn how many entries there are; the second call below
  // fills buffers of that size.
  const int n = lib_.GetProcessingLocationDevices(&count, nullptr, nullptr, nullptr);
  state_.devices.clear();
  if (n <= 0) return;
  // The list is made once, with the engine: n entries always suffice.
  NameBuffers names(static_cast<size_t>(n)), labels(static_cast<size_t>(n));
  std::vector<int> indices(static_cast<size_t>(n), 0);
  if (lib_.GetProcessingLocationDevices(&count, names.pointers.data(), indices.data(),
                                        labels.pointers.data()) != 0)
    return;
  // Bounded by n, the size of the buffers, and by count as the second call left it.
  for (int k = 0; k < n && k < count; ++k) {
    state_.devices.push_back(QString::fromWCharArray(labels.pointers[k]) + ": " +
                             QString::fromWCharArray(names.pointers[k]));
  }
}

// The order matters: the lists are read before the choices are checked against them, and rate,
// device, strengths and echo cancellation are set before select() brings up a path.
void LibraryWorker::startUp(const Choices& choices) {
  std::string error;
  // After a failed load state_.loaded stays false, which makes the later requests return without
  // calling through null pointers.
  if (!lib_.Load(&error)) {
    state_.problem = Text(error);
    publish();
    return;
  }
  state_.loaded = true;
  // A reason to be disabled is only recorded for the panel; the start is still attempted and its
  // result decides.
  state_.disabled = lib_.checkIfSILshouldBeDisabled();
  if (state_.disabled) state_.disableReason = Text(DisableReason());
  listDevices();
  listEndpoints();
  state_.startResult = lib_.StartAudioNoiseSupressionProcess();
  state_.started = state_.startResult == kStartStarted;
  // The result is published as text and the timer is not started, so no polling follows a failed
  // start.
  if (!state_.started) {
    state_.startMessage = Text(DescribeStartResult(lib_, state_.startResult));
    publish();
    return;
  }
  // The start applied the configuration (and its rate); the choices come
  // after it, before any path is up, so the paths start with them.
  // Each of these restarts a running path: only when it changes anything.
  int rate = 0;
  if (lib_.GetSamplingRate(&rate) == 0 && rate != choices.rate) lib_.SetSamplingRate(choices.rate);
  int device = 0;
  // A remembered index beyond the present list is passed over and the library keeps its own
  // device.
  if (choices.device < state_.devices.size() && lib_.GetAudioNoiseSupressionProcessingDevice(&device) == 0 &&
      device != choices.device)
    lib_.SetAudioNoiseSupressionProcessingDevice(choices.device);
  lib_.SetAnsStrength(choices.micStrength / 100.0f, choices.speakerStrength / 100.0f);
  lib_.SetAECstate(choices.aecOn);
  // Set before the selections below, since select() puts the switches back according to these two.
  wantMic_ = choices.micOn;
  wantSpeaker_ = choices.speakerOn;
  const struct {
    bool input;
    const QString& id;
    const QString& name;
    const QVector<EndpointChoice>& list;
    const char* what;
  } remembered[] = {{true, choices.inputId, choices.inputName, state_.inputs, "microphone"},
                    {false, choices.outputId, choices.outputName, state_.outputs, "speakers"}};
  for (const auto& r : remembered) {
    QString id = r.id;
    // An empty identifier already means the system default and causes no note; only a named
    // endpoint that is no longer listed does.
    if (!id.isEmpty() && !Listed(r.list, id)) {
      note(QString("The %1 \u201c%2\u201d is not there: using the system default.")
               .arg(r.what, r.name.isEmpty() ? id : r.name));
      id.clear();
    }
    select(r.input, id);
  }
  readSwitches();
  readSampleLength();
  publish();
  pollTimer_->start();
}

// Both switches on while selecting: a selection takes down the other path
// when its switch is off. Off passes audio through; the path stays up.
void LibraryWorker::select(bool input, const QString& id) {
  if (!state_.started) return;
  const QString& defaultId = input ? state_.defaultInputId : state_.defaultOutputId;
  // state_ gets the endpoint really used, the default's identifier included, because readSwitches
  // asks for the switch by that identifier.
  const QString use = id.isEmpty() ? defaultId : id;
  (input ? state_.inputIsDefault : state_.outputIsDefault) = id.isEmpty();
  (input ? state_.inputId : state_.outputId) = use;
  if (use.isEmpty()) return;  // nothing to select: that path stays down
  lib_.StartAudioNoiseSupression(kMicPath);
  lib_.StartAudioNoiseSupression(kSpeakerPath);
  if (id.isEmpty()) {
    input ? lib_.UseDefaultAudioInputDevice(true) : lib_.UseDefaultAudioOutputDevice(true);
  } else {
    // Following the default is turned off before the chosen endpoint is set.
    input ? lib_.UseDefaultAudioInputDevice(false) : lib_.UseDefaultAudioOutputDevice(false);
    lib_.SetAudioNoiseSupressionState(Wide(id).c_str(), true);
  }
  // Puts back what the person wants: with the speakers' suppression off, choosing a microphone
  // turns it on above and off again here.
  if (!wantMic_) lib_.StopAudioNoiseSupression(kMicPath);
  if (!wantSpeaker_) lib_.StopAudioNoiseSupression(kSpeakerPath);
}

void LibraryWorker::selectInput(const QString& id) {
  select(true, id);
  readSwitches();
  publish();
}

void LibraryWorker::selectOutput(const QString& id) {
  select(false, id);
  readSwitches();
  publish();
}

void LibraryWorker::setMicOn(bool on) {
  // The wish is kept as well as sent, because a later select() turns both switches on and restores
  // them from it.
  wantMic_ = on;
  if (state_.started) on ? lib_.StartAudioNoiseSupression(kMicPath) : lib_.StopAudioNoiseSupression(kMicPath);
  readSwitches();
  publish();
}

void LibraryWorker::setSpeakerOn(bool on) {
  wantSpeaker_ = on;
  if (state_.started) {
    on ? lib_.StartAudioNoiseSupression(kSpeakerPath) : lib_.StopAudioNoiseSupression(kSpeakerPath);
  }
  readSwitches();
  publish();
}

void LibraryWorker::setStrengths(int micPercent, int speakerPercent) {
  // The settings from here to setDevice need the library loaded but not started. Each reads the
  // values back afterwards, so the panel shows what the library took and not what was asked.
  if (!state_.loaded) return;
  lib_.SetAnsStrength(micPercent / 100.0f, speakerPercent / 100.0f);
  readSwitches();
  publish();
}

void LibraryWorker::setAec(bool on) {
  if (!state_.loaded) return;
  lib_.SetAECstate(on);
  readSwitches();
  publish();
}

void LibraryWorker::setRate(int rate) {
  if (!state_.loaded) return;
  lib_.SetSamplingRate(rate);
  readSwitches();
  publish();
}

void LibraryWorker::setDevice(int index) {
  if (!state_.loaded) return;
  lib_.SetAudioNoiseSupressionProcessingDevice(index);
  readSwitches();
  publish();
}

// Fills state_ from the library's own answers, so a change it made itself shows up at the next
// poll too.
void LibraryWorker::readSwitches() {
  if (!state_.loaded) return;
  bool on = false;
  // A path without an endpoint and a failed query both count as off.
  state_.micOn = !state_.inputId.isEmpty() &&
                 lib_.GetAudioNoiseSupressionState(Wide(state_.inputId).c_str(), &on) == 0 && on;
  on = false;
  state_.speakerOn = !state_.outputId.isEmpty() &&
                     lib_.GetAudioNoiseSupressionState(Wide(state_.outputId).c_str(), &on) == 0 && on;
  float mic = 0.0f, speaker = 0.0f;
  lib_.GetAnsStrength(&mic, &speaker);
  state_.micStrength = Percent(mic);
  state_.speakerStrength = Percent(speaker);
  lib_.GetAECstate(&state_.aecOn);
  lib_.GetSamplingRate(&state_.rate);
  int device = 0;
  // A failed query leaves the last known device in place.
  if (lib_.GetAudioNoiseSupressionProcessingDevice(&device) == 0) state_.device = device;
  const LibraryReport report = ReadLibraryReport(lib_);
  state_.pacing = Text(report.pacing);
  state_.micDelay = Text(report.micDelay);
  state_.speakerDelay = Text(report.speakerDelay);
}

// Only now and then: the library prints the file's facts at each look.
void LibraryWorker::readSampleLength() {
  float seconds = 0.0f;
  // 0 stands for no usable sample.
  state_.sampleSeconds = lib_.GetAudioSampleProps(&seconds) == 0 ? seconds : 0.0f;
}

void LibraryWorker::followSample() {
  // One start time serves recording and replay alike, which works because record() and play()
  // refuse while either is under way.
  const float elapsed = static_cast<float>(NowMs() - sampleStartMs_) / 1000.0f;
  if (state_.recording) {
    // The shown time stops at the sample's length while the file is still awaited; for a 30 s
    // sample the looks at it begin at 29 s.
    state_.recordingElapsed = std::min(elapsed, kSampleSeconds);
    // The file is looked at only once the recording can be complete.
    if (elapsed >= kSampleSeconds - 1.0f && watch_->Written(lib_)) {
      state_.recording = false;
      readSampleLength();
      note(QString("Test sample recorded: %1 s.").arg(static_cast<double>(kSampleSeconds), 0, 'f', 1));
    } else if (elapsed > static_cast<float>(kSampleWaitSeconds)) {
      // Giving up clears the flag, which would otherwise keep record() and play() refusing.
      state_.recording = false;
      note("No test sample was written to " + Text(watch_->path()) + ".");
    }
  } else if (state_.replaying && elapsed > replaySeconds_ + kReplayTailSeconds) {
    // The end is judged by time alone: from 12 s into a 30 s sample the flag falls after 18 + 1 =
    // 19 s.
    state_.replaying = false;
  }
}

void LibraryWorker::poll() {
  // With 500 ms between polls and a count of 6 the endpoints are listed again every 3 s, while the
  // switches are read at each poll.
  if (++pollsSinceListing_ >= kListingPolls) {
    pollsSinceListing_ = 0;
    listEndpoints();
  }
  // Comes before publish(), so a sample that has just ended is in the same update.
  followSample();
  readSwitches();
  publish();
}

// The microphone thread records only with its switch on: with it off a
// restart leaves the path uninitialised and the recording ends unwritten.
void LibraryWorker::record() {
  if (!state_.started || state_.recording || state_.replaying) return;
  if (!state_.micOn) {
    note("Recording needs microphone noise suppression on.");
    publish();
    return;
  }
  // Each recording gets a new watch, made before the library is asked to record; followSample uses
  // it only while recording is set.
  watch_ = std::make_unique<SampleWatch>();
  lib_.RecordAudioSample();
  state_.recording = true;
  state_.recordingElapsed = 0.0f;
  sampleStartMs_ = NowMs();
  publish();
}

void LibraryWorker::cancelRecording() {
  if (!state_.recording) return;
  lib_.CancelRecording();
  state_.recording = false;
  note("Recording cancelled.");
  publish();
}

// The same holds for the speaker thread and a replay.
void LibraryWorker::play(float fromSeconds) {
  if (!state_.started || state_.recording || state_.replaying) return;
  float length = 0.0f;
  // The length is asked afresh, not taken from state_.sampleSeconds, which is read only at the
  // start and after a recording.
  if (lib_.GetAudioSampleProps(&length) != 0 || length <= 0.0f) {
    note("There is no test sample yet: record one first.");
  } else if (fromSeconds >= length) {
    note(QString("The test sample is only %1 s long.").arg(static_cast<double>(length), 0, 'f', 1));
  } else if (!state_.speakerOn) {
    note("Playing the test sample needs speaker noise suppression on.");
  } else {
    lib_.ReplayAudioSample(fromSeconds);
    state_.replaying = true;
    // What is left to play, used by followSample to end the replay: from 12 s into a 30 s sample
    // it is 18 s.
    replaySeconds_ = length - fromSeconds;
    sampleStartMs_ = NowMs();
  }
  publish();
}

void LibraryWorker::pause() {
  // A replay that followSample has already ended needs no call to the library.
  if (!state_.replaying) return;
  lib_.PauseReplay();
  state_.replaying = false;
  publish();
}

void LibraryWorker::shutDown() {
  // The timer stops first, so no later poll calls into a library that has been shut down.
  pollTimer_->stop();
  if (state_.loaded) lib_.KillAudioNoiseSupressionProcess();
  state_.started = false;
  // Sent even when the library was never loaded, so whoever waits for it is released in that case
  // too.
  emit shutDownDone();
}
