// `silctl run` on a terminal: a small full-screen panel on the terminal's
// alternate screen (the shell's screen comes back as it was): the devices,
// the switches and strengths, the four meters as bars, the settings the
// library reports, silctl's last notices, where the library's output goes,
// and the status line at the foot; `?` puts the keys in the middle. Only the
// rows that changed are written again.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "StatusLine.h"

// The panel's rows for a terminal width columns wide.
std::vector<std::string> PanelScreen(const PanelStatus& status, const std::deque<std::string>& notices,
                                     const std::string& logPath, bool keys, size_t width);

// "[#######.......]" over -60..0 dB, length characters inside the brackets.
std::string MeterBar(bool measured, float db, size_t length);

class FullScreenPanel : public StatusView {
 public:
  FullScreenPanel(int fd, std::string logPath);
  ~FullScreenPanel() override { Finish(); }
  FullScreenPanel(const FullScreenPanel&) = delete;
  FullScreenPanel& operator=(const FullScreenPanel&) = delete;

  bool Show(const PanelStatus& status) override;
  void Notice(const std::string& text) override;
  void ToggleKeys() override;
  // Back on the shell's screen, with the last status line left on it.
  void Finish() override;

 private:
  void Draw();

  const int fd_;
  const std::string logPath_;
  bool active_ = true;
  bool keys_ = false;
  PanelStatus status_;
  std::deque<std::string> notices_;
  std::vector<std::string> drawn_;
  unsigned short rows_ = 0, columns_ = 0;
};
