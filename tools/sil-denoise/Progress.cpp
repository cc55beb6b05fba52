#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace {
constexpr int kBarWidth = 40;
}

Progress::Progress(size_t total, bool enabled) : total_(total), enabled_(enabled && total > 0 && isatty(2)) {}

Progress::~Progress() {
  if (enabled_ && lastPercent_ >= 0) fputc('\n', stderr);
}

void Progress::Update(size_t done) {
  if (!enabled_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  const int filled = percent * kBarWidth / 100;
  fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", kBarWidth - filled, "",
          percent);
  fflush(stderr);
}
