// silctl: the noise suppression library's control panel on the command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "LibraryReports.h"
#include "SilLibrary.h"
#include "SystemRoot.h"

namespace {

// The space is added only when there are arguments, so a command without any leaves no trailing
// blank.
std::string Synopsis(const Command& c) {
  return std::string(c.name) + (c.arguments[0] != '\0' ? " " : "") + c.arguments;
}

// Lists the commands, then the details of those that have some, then where this installation finds
// its library and files.
void Usage(FILE* out) {
  std::fprintf(out, "usage: silctl <command> [arguments]\n       silctl <command> --help\n\ncommands:\n");
  for (const Command& c : Commands()) {
    std::fprintf(out, "  %-30s %s\n", Synopsis(c).c_str(), c.summary);
  }
  for (const Command& c : Commands()) {
    if (c.details == nullptr) continue;
    std::fprintf(out, "\nsilctl %s\n", Synopsis(c).c_str());
    c.details(out);
  }
  std::fprintf(out,
               "\nThe library (%s) is found beside silctl or in ../lib. Its system root (configuration,\n"
               "registry switch, driver component entry) is $SystemRoot when set, else ../%s from\n"
               "the library's folder.\n",
               kSilLibraryName, SIL_SYSTEM_ROOT_FOLDER);
  // Loaded only to report the paths. A failure is printed in the library's row and the help still
  // runs to its end.
  SilLibrary lib;
  std::string error;
  if (lib.Load(&error)) {
    const SystemRootReport report = ReportSystemRoot(lib);
    std::fprintf(out, "  library:       %s\n  system root:   %s\n", lib.file.c_str(),
                 DescribeSystemRoot(report, lib).c_str());
    // Without a known configuration path both rows are left out; with a path but no readable file
    // the row says "(missing)" and the pacing, which depends on the file, is not shown.
    if (!report.configFile.empty()) {
      std::fprintf(out, "  configuration: %s%s\n", report.configFile.c_str(),
                   report.configReadable ? "" : " (missing)");
      if (report.configReadable)
        std::fprintf(out, "  pacing:        %s (LOW_LATENCY)\n", PacingText(0, report.lowLatency).c_str());
    }
  } else {
    std::fprintf(out, "  library:       %s\n", error.c_str());
  }
  std::fprintf(out, "Exit codes: %d success, %d failure (or no configuration), %d usage error.\n", kExitOk,
               kExitFailure, kExitUsage);
}

// The listings work without a configuration, but the library cannot start
// suppression there: say which system root lacks it.
bool ConfigurationPresent(const SilLibrary& lib) {
  // Two cases fail: no path could be worked out at all, or there is a path but its file cannot be
  // read. Each gets its own message.
  const SystemRootReport report = ReportSystemRoot(lib);
  if (report.configReadable) return true;
  if (report.configFile.empty()) {
    std::fprintf(stderr, "silctl: no system root for %s (SystemRoot is unset)\n", lib.file.c_str());
  } else {
    std::fprintf(stderr, "silctl: no configuration at %s (system root %s)\n", report.configFile.c_str(),
                 DescribeSystemRoot(report, lib).c_str());
  }
  return false;
}

// The format adds the full stop after the summary, so the command table's summaries should not end
// in one.
void CommandUsage(const Command& c) {
  std::printf("usage: silctl %s\n%s.\n", Synopsis(c).c_str(), c.summary);
  if (c.details != nullptr) c.details(stdout);
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "help"; }

}  // namespace

// An unknown command, a command's own help and surplus arguments are answered before main loads
// the library, so these answers also come where it cannot be loaded.
int main(int argc, char** argv) {
  // Lines go out as they are printed, to a pipe as to a terminal: the
  // processing commands run for a while, and the library prints on the same
  // stream. Nothing has used stdout yet, as setvbuf requires.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  if (argc < 2) {
    Usage(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (IsHelp(name)) {
    Usage(stdout);
    return kExitOk;
  }
  const Command* command = nullptr;
  // command keeps pointing into what Commands() returned after the loop has ended, so that table
  // must outlive the call.
  for (const Command& c : Commands()) {
    if (name == c.name) command = &c;
  }
  if (command == nullptr) {
    std::fprintf(stderr, "silctl: unknown command '%s' (see silctl --help)\n", name.c_str());
    return kExitUsage;
  }
  // argc is at least 2 here, so the range is valid and is empty when nothing follows the command.
  const std::vector<std::string> args(argv + 2, argv + argc);
  // Help is recognised only as the first argument after the command; further on it is left to the
  // command's own parsing.
  if (!args.empty() && IsHelp(args[0])) {
    CommandUsage(*command);
    return kExitOk;
  }
  // args[maxArguments] is the first argument too many: with a limit of 0 and one argument it is
  // args[0], and the size test keeps the index in range.
  if (args.size() > command->maxArguments) {
    std::fprintf(stderr, "silctl: '%s' takes %s (got '%s')\n", command->name,
                 command->maxArguments == 0 ? "no arguments" : "fewer arguments",
                 args[command->maxArguments].c_str());
    return kExitUsage;
  }
  SilLibrary lib;
  std::string error;
  if (!lib.Load(&error)) {
    std::fprintf(stderr, "silctl: %s\n", error.c_str());
    return kExitFailure;
  }
  const int status = command->run(lib, args);
  // Flushed so that the command's output comes before the message ConfigurationPresent may print
  // on stderr.
  std::fflush(stdout);
  // A command that does not start the processing still prints its listing, but a missing
  // configuration turns its exit code into a failure, even after success.
  if (!command->startsProcessing && !ConfigurationPresent(lib)) return kExitFailure;
  return status;
}
