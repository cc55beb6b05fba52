// Signals turned into bytes on a pipe (the self-pipe pattern): the handler
// only writes the signal number, the main loop polls the read end and acts.
// Handled: SIGINT, SIGTERM, SIGHUP, SIGQUIT (all: shut down) and SIGCONT
// (back from a stop: the terminal mode is set again). SIGPIPE is ignored, so
// a closed output cannot kill the process with the virtual devices in place.
#pragma once

#include <signal.h>

class SignalPipe {
 public:
  SignalPipe();
  // Puts the previous dispositions back and closes the pipe.
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  bool ok() const { return readFd_ >= 0; }
  // The descriptor to poll for reading.
  int fd() const { return readFd_; }
  // The next signal that came, or 0 when none is pending. Never blocks.
  int Take();
  // Waits up to ms milliseconds for a signal of the shutdown kind; true when
  // one came (SIGCONT is taken and skipped).
  bool WaitForShutdown(int ms);

 private:
  int readFd_ = -1;
};

// Whether a signal asks the process to end.
bool IsShutdownSignal(int signo);
