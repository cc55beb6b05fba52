#include "Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

Console::Console(size_t files, double seconds, bool bar)
    : files_(files), seconds_(seconds), bar_(bar && isatty(2)), start_(std::chrono::steady_clock::now()) {}

Console::~Console() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) {
    DrawLocked();
    fputc('\n', stderr);
  }
}

void Console::Line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  fflush(stdout);  // the library's lines (with --verbose) come first
  if (drawn_) fputs("\r\033[K", stderr);
  fprintf(stderr, "sil-denoise: %s\n", text.c_str());
  if (drawn_) DrawLocked();
  fflush(stderr);
}

void Console::AddSeconds(double seconds) {
  doneMicroseconds_.fetch_add(static_cast<long long>(seconds * 1e6), std::memory_order_relaxed);
}

void Console::FileDone() { filesDone_.fetch_add(1, std::memory_order_relaxed); }

void Console::Draw(bool force) {
  if (!bar_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - lastDraw_ < kRedrawInterval) return;
  DrawLocked();
}

void Console::DrawLocked() {
  if (!bar_) return;
  lastDraw_ = std::chrono::steady_clock::now();
  const double done = doneMicroseconds_.load(std::memory_order_relaxed) / 1e6;
  const double elapsed = std::chrono::duration<double>(lastDraw_ - start_).count();
  const double fraction = seconds_ > 0 ? std::min(1.0, done / seconds_) : 0.0;
  const int filled = static_cast<int>(fraction * kBarWidth);
  // Real-time factor: processing time per second of audio.
  char rtf[32] = "-";
  if (done > 0) snprintf(rtf, sizeof rtf, "%.3f", elapsed / done);
  fprintf(stderr, "\r\033[K[%.*s%*s] %3d%%  %zu/%zu files  %.1f/%.1f s audio  RTF %s", filled,
          "##############################", kBarWidth - filled, "", static_cast<int>(fraction * 100),
          filesDone_.load(std::memory_order_relaxed), files_, done, seconds_, rtf);
  fflush(stderr);
  drawn_ = true;
}
