/*
 * Turns a PanelStatus into one line of text and writes it to a descriptor, at most once a second.
 * PlainStatus::Show decides whether a line is due, FormatStatus builds it with FormatPeak for the
 * levels, and WriteAll sends it. Notices and the key list go straight to WriteAll, outside that
 * limit.
 */
#include "StatusLine.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "KeyInput.h"

namespace {

constexpr auto kPlainInterval = std::chrono::seconds(1);

const char* OnOff(bool on) { return on ? "on" : "off"; }
const char* UpDown(bool up) { return up ? "up" : "down"; }

}  // namespace

// Fixed width, so that the line does not jump as the figures change.
std::string FormatPeak(bool measured, float db) {
  char text[16];
  if (!measured) {
    std::snprintf(text, sizeof text, "%5s", "---");
  } else if (std::isinf(db) || db < -99.9f) {
    // "-99.9" just fills the five places; "-100.0" would need six, so anything lower is shown as
    // silence.
    std::snprintf(text, sizeof text, "%5s", "-inf");
  } else {
    std::snprintf(text, sizeof text, "%5.1f", db);
  }
  return text;
}

std::string FormatStatus(const PanelStatus& s) {
  char text[160];
  std::snprintf(text, sizeof text, "mic %s NS %s %d%% AEC %s | spk %s NS %s %d%% | %g kHz | in %s vmic %s dB",
                UpDown(s.micUp), OnOff(s.micOn), s.micStrengthPercent, OnOff(s.aecOn), UpDown(s.speakerUp),
                OnOff(s.speakerOn), s.speakerStrengthPercent, s.rate / 1000.0,
                FormatPeak(s.micMeasured, s.micPeakDb).c_str(),
                FormatPeak(s.virtualMicMeasured, s.virtualMicPeakDb).c_str());
  std::string line = text;
  // A reported pacing is the sign that the library reports delays too; without it the line ends at
  // the peaks.
  if (!s.pacing.empty()) {
    // The delays come as "48 ms"; the line names the unit once.
    const auto number = [](const std::string& delay) {
      // "48 ms" is cut at its space to "48"; text without a space is kept whole.
      return delay.empty() ? std::string("--") : delay.substr(0, delay.find(' '));
    };
    line += " | delay " + number(s.micDelay) + " " + number(s.speakerDelay) + " ms";
  }
  return s.activity.empty() ? line : s.activity + " | " + line;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from what was taken.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed output: nothing to show it on
    done += static_cast<size_t>(n);
  }
}

bool PlainStatus::Show(const PanelStatus& status) {
  const auto now = std::chrono::steady_clock::now();
  // The zero time point means nothing was shown yet, so the first line goes out at once. The false
  // in between tells the caller that the reader has not seen these peaks.
  if (lastPlain_ != std::chrono::steady_clock::time_point{} && now - lastPlain_ < kPlainInterval)
    return false;
  lastPlain_ = now;
  WriteAll(fd_, FormatStatus(status) + "\n");
  return true;
}

void PlainStatus::Notice(const std::string& text) { WriteAll(fd_, text + "\n"); }

void PlainStatus::ToggleKeys() {
  for (const KeyBinding& k : KeyBindings()) WriteAll(fd_, std::string("  ") + k.key + "  " + k.help + "\n");
}
