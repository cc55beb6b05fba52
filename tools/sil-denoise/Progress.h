// A progress bar on standard error, drawn only when it is a terminal.
#pragma once

#include <cstddef>

class Progress {
 public:
  // total: units of work; enabled: whether to draw at all.
  Progress(size_t total, bool enabled);
  ~Progress();
  void Update(size_t done);

 private:
  size_t total_;
  bool enabled_;
  int lastPercent_ = -1;
};
