/*
 * Draws the status of a running suppression as a full terminal screen and rewrites only rows that
 * changed. Show(), Notice() and ToggleKeys() each change one piece of state and call Draw(), which
 * has PanelScreen() build all rows, fits them to the terminal and compares them with drawn_, the
 * rows last written. The constructor switches to the alternate screen and Finish() leaves it. That
 * comparison holds only while nothing else writes to the terminal, hence the library's output
 * going to a log.
 */
#include "FullScreenPanel.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KeyInput.h"

namespace {

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";  // alternate screen, no cursor, cleared
constexpr char kLeave[] = "\x1b[?25h\x1b[?1049l";
constexpr char kClear[] = "\x1b[2J";
constexpr char kEraseToEnd[] = "\x1b[K";
// Both the number of notices kept and the rows reserved for them.
constexpr size_t kNoticeLines = 4;
constexpr float kMeterFloorDb = -60.0f;
constexpr size_t kLongestBar = 40;
constexpr size_t kLabelWidth = 18;

const char* OnOff(bool on) { return on ? "on" : "off"; }

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string Percent(int percent) { return std::to_string(percent) + " %"; }

std::string MeterRow(const char* label, bool measured, float db, size_t width) {
  // Besides the label, 12 columns are held back for the brackets, the peak and its unit. A width
  // of 79 leaves 49, capped at 40; a width of 30 or less falls back to 10, and Draw() cuts the
  // row.
  const size_t room = width > kLabelWidth + 12 ? width - kLabelWidth - 12 : 10;
  return Pad(std::string("  ") + label, kLabelWidth) + MeterBar(measured, db, std::min(room, kLongestBar)) +
         " " + FormatPeak(measured, db) + " dB";
}

// Left text and right text on one row of width columns.
std::string Spread(const std::string& left, const std::string& right, size_t width) {
  // Texts that would come closer than two blanks are joined by exactly two. The row may then
  // exceed width, but the subtraction below cannot wrap around.
  if (left.size() + right.size() + 2 > width) return left + "  " + right;
  return left + std::string(width - left.size() - right.size(), ' ') + right;
}

std::string PathState(bool up) { return up ? "path up" : "path down"; }

}  // namespace

std::string MeterBar(bool measured, float db, size_t length) {
  size_t filled = 0;
  // Silence is -infinity and draws no marks.
  if (measured && std::isfinite(db)) {
    // The scale runs from -60 dB to 0 dB: -30 dB is a share of 0.5, or 20 marks of 40. Clamping
    // keeps filled within length, which the subtraction below relies on.
    const float share = std::clamp((db - kMeterFloorDb) / -kMeterFloorDb, 0.0f, 1.0f);
    filled = static_cast<size_t>(std::lround(share * static_cast<float>(length)));
  }
  // Dots show a meter that runs, blanks one without a stream, so silence and no measurement look
  // different.
  return "[" + std::string(filled, '#') + std::string(length - filled, measured ? '.' : ' ') + "]";
}

std::vector<std::string> PanelScreen(const PanelStatus& s, const std::deque<std::string>& notices,
                                     const std::string& logPath, bool keys, size_t width) {
  // Capped so that right-hand texts stay near their labels on a very wide terminal.
  const size_t inner = std::min<size_t>(width, 100);
  std::vector<std::string> rows;
  rows.push_back(Spread("SILonnxLib  silctl run", "? keys  q quit", inner));
  rows.push_back("");
  if (keys) {
    rows.push_back("Keys");
    for (const KeyBinding& k : KeyBindings()) rows.push_back(std::string("  ") + k.key + "  " + k.help);
  } else {
    rows.push_back(
        Spread("Microphone  " + (s.inputName.empty() ? "(none)" : s.inputName), PathState(s.micUp), inner));
    rows.push_back(std::string("  suppression ") + OnOff(s.micOn) + "   strength " +
                   Percent(s.micStrengthPercent) + "   echo cancellation " + OnOff(s.aecOn));
    rows.push_back(MeterRow("microphone", s.micMeasured, s.micPeakDb, inner));
    rows.push_back(MeterRow("virtual mic", s.virtualMicMeasured, s.virtualMicPeakDb, inner));
    rows.push_back("");
    rows.push_back(Spread("Speakers    " + (s.outputName.empty() ? "(none)" : s.outputName),
                          PathState(s.speakerUp), inner));
    rows.push_back(std::string("  suppression ") + OnOff(s.speakerOn) + "   strength " +
                   Percent(s.speakerStrengthPercent));
    rows.push_back(MeterRow("applications", s.applicationsMeasured, s.applicationsPeakDb, inner));
    rows.push_back(MeterRow("speakers", s.speakersMeasured, s.speakersPeakDb, inner));
    rows.push_back("");
    char rate[32];
    // %g drops needless zeros: 48000 gives "48 kHz", 44100 gives "44.1 kHz".
    std::snprintf(rate, sizeof rate, "%g kHz", s.rate / 1000.0);
    std::string settings = std::string("Settings    ") + rate;
    if (!s.pacing.empty()) settings += "   pacing " + s.pacing;
    if (!s.micDelay.empty()) settings += "   delay mic " + s.micDelay;
    if (!s.speakerDelay.empty()) settings += "   delay speaker " + s.speakerDelay;
    rows.push_back(settings);
  }
  rows.push_back("");
  rows.push_back(s.activity);
  for (const std::string& n : notices) rows.push_back(n);
  // Unused notice rows are filled up, so the two lines below do not move as notices come.
  for (size_t i = notices.size(); i < kNoticeLines; ++i) rows.push_back("");
  rows.push_back("library output: " + logPath);
  // The status line must stay last: Draw() keeps the last row when the terminal is too short.
  rows.push_back(FormatStatus(s));
  return rows;
}

FullScreenPanel::FullScreenPanel(int fd, std::string logPath) : fd_(fd), logPath_(std::move(logPath)) {
  WriteAll(fd_, kEnter);
}

bool FullScreenPanel::Show(const PanelStatus& status) {
  // Kept because Notice() and ToggleKeys() redraw with it, and Finish() prints it.
  status_ = status;
  Draw();
  return true;
}

void FullScreenPanel::Notice(const std::string& text) {
  notices_.push_back(text);
  while (notices_.size() > kNoticeLines) notices_.pop_front();
  Draw();
}

void FullScreenPanel::ToggleKeys() {
  keys_ = !keys_;
  Draw();
}

void FullScreenPanel::Draw() {
  if (!active_) return;
  winsize size = {};
  // A size that cannot be read, or one below 2 by 2, is replaced by 24 rows and 80 columns. The
  // minimum of 2 also keeps the subtractions of 1 below from reaching zero or wrapping.
  if (ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col < 2 || size.ws_row < 2) size = {24, 80, 0, 0};
  std::string out;
  if (size.ws_row != rows_ || size.ws_col != columns_) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
    // After a resize the old rows tell nothing about the screen; forgetting them makes the loop
    // below write every row again.
    drawn_.clear();
    out += kClear;
  }
  // The last column stays free: writing it would wrap on some terminals.
  const size_t width = columns_ - 1u;
  std::vector<std::string> rows = PanelScreen(status_, notices_, logPath_, keys_, width);
  // A short terminal keeps the head and the status line at its foot.
  if (rows.size() > rows_) {
    const std::string foot = rows.back();
    // With 24 terminal rows, the first 23 stay and the foot takes the 24th.
    rows.resize(rows_ - 1u);
    rows.push_back(foot);
  }
  for (std::string& row : rows) {
    if (row.size() > width) row.resize(width);
  }
  // Runs over the longer of the two screens, so rows left from a taller one, such as after closing
  // the key list, are overwritten with nothing.
  for (size_t i = 0; i < std::max(rows.size(), drawn_.size()); ++i) {
    const std::string& row = i < rows.size() ? rows[i] : std::string();
    if (i < drawn_.size() && drawn_[i] == row) continue;
    // Terminal rows count from 1. Erasing to the end removes what a longer previous text left
    // behind.
    out += "\x1b[" + std::to_string(i + 1) + ";1H" + row + kEraseToEnd;
  }
  drawn_ = rows;
  // Everything goes out in one call, and an unchanged screen writes nothing.
  if (!out.empty()) WriteAll(fd_, out);
}

void FullScreenPanel::Finish() {
  // A second call does nothing, so the final status is printed once.
  if (!active_) return;
  active_ = false;
  // Leaving the alternate screen comes first, so that the last status stays on the normal screen
  // after the panel is gone.
  WriteAll(fd_, std::string(kLeave) + FormatStatus(status_) + "\n");
}
