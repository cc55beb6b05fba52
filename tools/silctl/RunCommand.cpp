// silctl run: the suppression for a person at a terminal.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "Commands.h"
#include "FullScreenPanel.h"
#include "KeyInput.h"
#include "LibraryLog.h"
#include "LibraryReports.h"
#include "Panel.h"
#include "ProcessOptions.h"
#include "ProcessSession.h"
#include "SignalPipe.h"
#include "StatusLine.h"

namespace {

// The panel's refresh, and the longest a key waits to be seen.
constexpr int kRefreshMs = 100;

}  // namespace

// The text doubles as a printf format, so a percent sign meant for the reader is written twice:
// "100%%" comes out as "100%".
void RunDetails(FILE* out) {
  std::fprintf(
      out,
      "Starts the processing on the chosen endpoints and shows it until q, Ctrl-C, SIGTERM or the\n"
      "end of input, then shuts it down, leaving no virtual device. On a terminal a full-screen\n"
      "panel shows the devices, switches and strengths, the levels as bars and the keys (?); on a\n"
      "pipe one status line a second:\n"
      "  mic up NS on 100%% AEC on | spk up NS on 100%% | 16 kHz | in  -6.0 vmic  -7.3 dB | delay 48 46 ms\n"
      "the microphone path (up while the virtual microphone exists), its noise suppression and\n"
      "strength, echo cancellation; the speaker path; the sample rate; the peaks of the microphone\n"
      "and of what the path writes into the virtual microphone, measured by silctl (--- no\n"
      "stream, -inf silence); each path's delay (microphone, speaker; -- while a path is down),\n"
      "as its streams report it plus its model's block. A recording or replay under way is shown\n"
      "in front. The pacing in force (the configuration's LOW_LATENCY: \"low latency\", each\n"
      "hop sent as it is made; else \"standard\", 100 ms chunks) is named when the run starts,\n"
      "as is the log file, where what the library prints goes.\n"
      "options:\n");
  // RunPanel parses with the same mask, so the options listed here are those the command accepts.
  PrintProcessOptions(out, kAllProcessOptions);
  PrintKeys(out);
}

// Options are parsed first, so a usage error ends the command before any signal, log or terminal
// is touched. The locals are destroyed in reverse order: on an early return the session goes
// before the terminal mode and the log it writes its messages to.
int RunPanel(SilLibrary& lib, const std::vector<std::string>& args) {
  ProcessOptions options;
  std::string error;
  if (!ParseProcessOptions("run", args, kAllProcessOptions, 0, &options, &error)) {
    std::fprintf(stderr, "silctl: %s\n", error.c_str());
    return kExitUsage;
  }
  SignalPipe signals;
  if (!signals.ok()) {
    std::fprintf(stderr, "silctl: cannot make the signal pipe\n");
    return kExitFailure;
  }
  const std::string logPath = options.log.empty() ? DefaultLogPath("silctl") : options.log;
  LibraryLog log(logPath);
  if (!log.ok()) {
    std::fprintf(stderr, "silctl: %s\n", log.error().c_str());
    return kExitFailure;
  }
  // The full-screen panel needs both ends, output to draw on and input for keys, so a pipe on
  // either side gives the plain status line.
  const bool live = isatty(log.terminalOut()) != 0 && isatty(STDIN_FILENO) != 0;
  WriteAll(log.terminalOut(), "library output: " + logPath + "\n");
  TerminalMode terminal(STDIN_FILENO);
  ProcessSession session(lib, log.messages());
  // With required false a path without an endpoint is left down and the run goes on with the other
  // one.
  if (!session.Start(options, PathChoice{true, true}, false)) return kExitFailure;

  std::unique_ptr<StatusView> view;
  if (live) {
    view = std::make_unique<FullScreenPanel>(log.terminalOut(), logPath);
  } else {
    view = std::make_unique<PlainStatus>(log.terminalOut());
  }
  const std::string pacing = ReadLibraryReport(lib).pacing;
  if (!pacing.empty()) view->Notice("pacing in force: " + pacing);
  Panel panel(lib, session, *view);
  bool inputOpen = true;
  bool quit = false;
  while (!quit) {
    // poll skips a negative descriptor and leaves its revents at 0. Without this a closed stdin
    // would be ready in each round and the loop would spin instead of waiting kRefreshMs.
    pollfd fds[] = {{signals.fd(), POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
    poll(fds, sizeof fds / sizeof fds[0], kRefreshMs);
    // Several signals may have come since the last round; Take returns 0 once none is left.
    for (int s = signals.Take(); s != 0; s = signals.Take()) {
      if (IsShutdownSignal(s)) quit = true;
      if (s == SIGCONT) terminal.Reapply();
    }
    if (fds[1].revents != 0) {
      char bytes[64];
      const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
      // EINTR and EAGAIN mean no input this time, so stdin stays open and is read in a later
      // round.
      if (n >= 0 || (errno != EINTR && errno != EAGAIN)) {
        std::vector<KeyAction> actions;
        DecodeKeys(bytes, n > 0 ? static_cast<size_t>(n) : 0, &actions);
        for (KeyAction a : actions) {
          if (a == KeyAction::kQuit) quit = true;
          // Keys that follow a quit in the same read are dropped.
          if (!quit) panel.Handle(a);
        }
        // End of input or a failed read: stdin leaves the poll set for good.
        if (n <= 0) inputOpen = false;
      }
    }
    if (!quit) panel.Refresh();
  }
  // Back on the shell's screen with the last status; the shutdown takes seconds.
  view->Finish();
  WriteAll(log.terminalOut(), "shutting down\n");
  // The destructor then finds nothing started and does not shut down again.
  session.Shutdown();
  return kExitOk;
}
