#include "StatusLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

constexpr auto kPlainInterval = std::chrono::seconds(1);
constexpr char kEraseToEnd[] = "\x1b[K";

const char* OnOff(bool on) { return on ? "on" : "off"; }
const char* UpDown(bool up) { return up ? "up" : "down"; }

// Fixed width, so that the line does not jump as the figures change.
std::string Peak(bool measured, float db) {
  char text[16];
  if (!measured) {
    std::snprintf(text, sizeof text, "%5s", "---");
  } else if (std::isinf(db) || db < -99.9f) {
    std::snprintf(text, sizeof text, "%5s", "-inf");
  } else {
    std::snprintf(text, sizeof text, "%5.1f", db);
  }
  return text;
}

}  // namespace

std::string FormatStatus(const PanelStatus& s) {
  char text[160];
  std::snprintf(text, sizeof text, "mic %s NS %s %d%% AEC %s | spk %s NS %s %d%% | %g kHz | in %s vmic %s dB",
                UpDown(s.micUp), OnOff(s.micOn), s.micStrengthPercent, OnOff(s.aecOn), UpDown(s.speakerUp),
                OnOff(s.speakerOn), s.speakerStrengthPercent, s.rate / 1000.0,
                Peak(s.micMeasured, s.micPeakDb).c_str(),
                Peak(s.virtualMicMeasured, s.virtualMicPeakDb).c_str());
  return s.activity.empty() ? text : s.activity + " | " + text;
}

void StatusPrinter::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed output: nothing to show it on
    done += static_cast<size_t>(n);
  }
}

// A line longer than the terminal would wrap, and the carriage return would
// then rewrite only its last part.
std::string StatusPrinter::Fit(const std::string& line) const {
  winsize size = {};
  if (ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return line;
  const size_t width = size.ws_col - 1u;
  return line.size() > width ? line.substr(0, width) : line;
}

bool StatusPrinter::Show(const std::string& line) {
  if (terminal_) {
    if (line == shown_ && onLine_) return true;
    Write("\r" + Fit(line) + kEraseToEnd);
    shown_ = line;
    onLine_ = true;
    return true;
  }
  const auto now = std::chrono::steady_clock::now();
  if (lastPlain_ != std::chrono::steady_clock::time_point{} && now - lastPlain_ < kPlainInterval)
    return false;
  lastPlain_ = now;
  Write(line + "\n");
  return true;
}

void StatusPrinter::Print(const std::string& text) {
  if (terminal_ && onLine_) {
    Write(std::string("\r") + kEraseToEnd + text + "\n");
    Write("\r" + Fit(shown_) + kEraseToEnd);
    return;
  }
  Write(text + "\n");
}

void StatusPrinter::Finish() {
  if (terminal_ && onLine_) Write("\n");
  onLine_ = false;
}
