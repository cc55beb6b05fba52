// silctl: the noise suppression library's control panel on the command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "SilLibrary.h"

namespace {

void Usage(FILE* out) {
  std::fprintf(out, "usage: silctl <command> [arguments]\n\ncommands:\n");
  for (const Command& c : Commands()) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\nThe library (%s) is found beside silctl or in ../lib. Its configuration is read from\n"
               "$SystemRoot/System32/Orvane/SIL/ (SystemRoot defaults to the installation's).\n"
               "Exit codes: %d success, %d failure, %d usage error.\n",
               kSilLibraryName, kExitOk, kExitFailure, kExitUsage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    Usage(stdout);
    return kExitOk;
  }
  const Command* command = nullptr;
  for (const Command& c : Commands()) {
    if (name == c.name) command = &c;
  }
  if (command == nullptr) {
    std::fprintf(stderr, "silctl: unknown command '%s' (see silctl --help)\n", name.c_str());
    return kExitUsage;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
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
  std::fflush(stdout);
  return status;
}
