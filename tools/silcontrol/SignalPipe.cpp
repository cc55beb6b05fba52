#include "SignalPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCONT, SIGPIPE};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Written by the handler only; one pipe per process.
volatile sig_atomic_t g_writeFd = -1;
struct sigaction g_previous[kSignalCount];

// Async-signal-safe: one write(2), errno kept for the interrupted code. A full
// pipe drops the byte; the ones already queued still end the loop.
void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  if (g_writeFd >= 0) {
    const ssize_t ignored = write(g_writeFd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

bool IsShutdownSignal(int signo) {
  return signo == SIGINT || signo == SIGTERM || signo == SIGHUP || signo == SIGQUIT;
}

SignalPipe::SignalPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readFd_ = fds[0];
  g_writeFd = fds[1];
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction action = {};
    action.sa_handler = kSignals[i] == SIGPIPE ? SIG_IGN : OnSignal;
    sigemptyset(&action.sa_mask);
    // Restarted, so that the library's own threads see no EINTR from it.
    action.sa_flags = SA_RESTART;
    sigaction(kSignals[i], &action, &g_previous[i]);
  }
}

SignalPipe::~SignalPipe() {
  if (readFd_ < 0) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  const int writeFd = g_writeFd;
  g_writeFd = -1;
  close(writeFd);
  close(readFd_);
}

int SignalPipe::Take() {
  unsigned char byte = 0;
  return readFd_ >= 0 && read(readFd_, &byte, 1) == 1 ? byte : 0;
}

bool SignalPipe::WaitForShutdown(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    for (int s = Take(); s != 0; s = Take()) {
      if (IsShutdownSignal(s)) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return false;
    pollfd p = {readFd_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}
