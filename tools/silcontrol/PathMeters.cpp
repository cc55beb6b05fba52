/*
 * Keeps four level meters attached to the current audio endpoints and holds the highest peak of
 * each. Refresh() first lets Probe() bring the meters in line with what the server offers, then
 * drains them into peaks_. Levels() only reads that state, so its values are as old as the last
 * Refresh(). Peaks grow until Reset() clears them, which leaves the streams open.
 */
#include "PathMeters.h"

#include <algorithm>

#include "AudioProbe.h"

namespace {

constexpr auto kProbeInterval = std::chrono::seconds(1);

}  // namespace

void PathMeters::SetEndpoints(const std::wstring& inputId, const std::wstring& outputId) {
  if (inputId == inputId_ && outputId == outputId_) return;
  inputId_ = inputId;
  outputId_ = outputId;
  // The next refresh looks again at once and opens the meters on the new ones.
  meters_[static_cast<size_t>(MeterId::kMicrophone)].Close();
  // Only these two meters depend on the chosen identifiers; the two on the virtual devices keep
  // their streams.
  meters_[static_cast<size_t>(MeterId::kSpeakers)].Close();
  // The zero time point means "not probed yet" and lets Probe() pass its interval check.
  lastProbe_ = Clock::time_point{};
}

// A stream whose device went away has closed itself and opens again on the
// new one.
void PathMeters::Probe() {
  const auto now = Clock::now();
  if (lastProbe_ != Clock::time_point{} && now - lastProbe_ < kProbeInterval) return;
  lastProbe_ = now;
  const AudioProbe probe = ProbeAudio(inputId_, outputId_);
  serverReached_ = probe.serverReached;
  micUp_ = probe.virtualMic != nullptr;
  speakerUp_ = probe.virtualSpeaker != nullptr;
  const struct {
    MeterId id;
    const platform::EndpointRef& endpoint;
    bool loopback;
  } wanted[] = {{MeterId::kMicrophone, probe.input, false},
                {MeterId::kVirtualMicrophone, probe.virtualMic, false},
                {MeterId::kApplications, probe.virtualSpeaker, true},
                {MeterId::kSpeakers, probe.output, true}};
  // A missing endpoint closes its meter. A meter that is still open is left alone, so its stream
  // is not restarted at each probe.
  for (const auto& w : wanted) {
    LevelMeter& meter = meters_[static_cast<size_t>(w.id)];
    if (w.endpoint == nullptr) meter.Close();
    if (!meter.open() && w.endpoint != nullptr) meter.Open(w.endpoint, w.loopback);
  }
}

void PathMeters::Refresh() {
  Probe();
  // Drained peaks are merged, not stored: 0.2, 0.5 and 0.1 over three refreshes leave 0.5 until
  // Reset().
  for (size_t i = 0; i < kMeterCount; ++i) peaks_[i] = std::max(peaks_[i], meters_[i].Drain());
}

PathLevels PathMeters::Levels() const {
  PathLevels levels;
  levels.serverReached = serverReached_;
  levels.micUp = micUp_;
  levels.speakerUp = speakerUp_;
  for (size_t i = 0; i < kMeterCount; ++i) levels.meters[i] = {meters_[i].open(), PeakDb(peaks_[i])};
  return levels;
}

void PathMeters::Reset() { peaks_.fill(0.0f); }
