/*
 * Holds the table of silctl's subcommands and the listing commands themselves. Each listing asks
 * the library, prints results on the standard output and failures on the standard error, and
 * returns an exit code. The thin wrappers such as Inputs() give the shared helpers the signature
 * the table needs, so that Devices() can combine the same helpers. The processing commands are
 * only referred to here.
 */
#include "Commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "EndpointList.h"
#include "NameBuffers.h"
#include "ProcessOptions.h"
#include "platform/WideText.h"

namespace {

std::string Text(const wchar_t* wide) { return platform::NarrowUtf8(wide); }
std::string Text(const std::wstring& wide) { return platform::NarrowUtf8(wide); }

int ListProcessingDevices(SilLibrary& lib) {
  int count = 0;
  // Null arrays make this a size query: a negative result is an error, any other the number of
  // entries to make room for.
  const int n = lib.GetProcessingLocationDevices(&count, nullptr, nullptr, nullptr);
  if (n < 0) {
    std::fprintf(stderr, "silctl: listing the processing devices failed (%d)\n", n);
    return kExitFailure;
  }
  // The list is made once, with the engine: n entries always suffice.
  NameBuffers names(n), labels(n);
  std::vector<int> indices(n, 0);
  // The second call fills the arrays and reports success as 0, unlike the first. It is skipped for
  // an empty list, which prints just the title.
  if (n > 0 && lib.GetProcessingLocationDevices(&count, names.pointers.data(), indices.data(),
                                                labels.pointers.data()) != 0) {
    std::fprintf(stderr, "silctl: listing the processing devices failed\n");
    return kExitFailure;
  }
  std::printf("Processing devices:\n");
  // Bounded by both numbers: n is what the buffers hold, count what the library says it reported.
  for (int k = 0; k < n && k < count; ++k) {
    std::printf("  %d  %-4s  %s\n", indices[k], Text(labels.pointers[k]).c_str(),
                Text(names.pointers[k]).c_str());
  }
  return kExitOk;
}

// Shared by the capture and render listings; list is the library's entry point for the direction
// wanted. An empty list is a success and prints "none".
int ShowEndpoints(EndpointListCall list, const char* title) {
  EndpointListing listing;
  std::string why;
  if (!ListEndpoints(list, &listing, &why)) {
    std::fprintf(stderr, "silctl: listing the %s: %s\n", title, why.c_str());
    return kExitFailure;
  }
  std::printf("%s (* default):\n", title);
  if (listing.entries.empty()) std::printf("  none\n");
  for (size_t k = 0; k < listing.entries.size(); ++k) {
    const EndpointEntry& e = listing.entries[k];
    // The default is recognised by comparing identifiers, since two endpoints may carry the same
    // name. The number printed is the position in this listing, from 0.
    std::printf("%c %zu  %s  [%s]\n", e.id == listing.defaultId ? '*' : ' ', k, Text(e.name).c_str(),
                Text(e.id).c_str());
  }
  return kExitOk;
}

// A "yes" is an answer, not a failure, so the exit code is kExitOk either way.
int ShowDisableDecision(SilLibrary& lib) {
  std::printf("Disabled on this machine: %s\n", lib.checkIfSILshouldBeDisabled() ? "yes" : "no");
  return kExitOk;
}

int Devices(SilLibrary& lib, const std::vector<std::string>&) {
  // All four parts run even when one fails, so the user sees as much as can be listed.
  int status = ListProcessingDevices(lib);
  const int inputs = ShowEndpoints(lib.GetAudioInputDevices, "Capture endpoints");
  const int outputs = ShowEndpoints(lib.GetAudioOutputDevices, "Render endpoints");
  const int decision = ShowDisableDecision(lib);
  for (int s : {inputs, outputs, decision}) {
    // Only failures are copied, so a later success cannot hide an earlier one: a failed processing
    // list followed by good endpoint lists still returns kExitFailure.
    if (s != kExitOk) status = s;
  }
  return status;
}

int Processing(SilLibrary& lib, const std::vector<std::string>&) { return ListProcessingDevices(lib); }

int Inputs(SilLibrary& lib, const std::vector<std::string>&) {
  return ShowEndpoints(lib.GetAudioInputDevices, "Capture endpoints");
}

int Outputs(SilLibrary& lib, const std::vector<std::string>&) {
  return ShowEndpoints(lib.GetAudioOutputDevices, "Render endpoints");
}

int Disabled(SilLibrary& lib, const std::vector<std::string>&) { return ShowDisableDecision(lib); }

}  // namespace

const std::vector<Command>& Commands() {
  // Built on the first call and kept, so the returned reference stays valid. Values follow the
  // field order of Command: name, arguments, summary, maxArguments, run, details,
  // startsProcessing. The listings accept no arguments; replay allows one more than run and
  // record, for SECONDS.
  static const std::vector<Command> commands = {
      {"devices", "", "processing devices, capture and render endpoints, and the disable decision", 0,
       Devices, nullptr, false},
      {"processing", "", "the devices the suppression can run on", 0, Processing, nullptr, false},
      {"inputs", "", "the capture endpoints (microphones), the default marked", 0, Inputs, nullptr, false},
      {"outputs", "", "the render endpoints (speakers), the default marked", 0, Outputs, nullptr, false},
      {"disabled", "", "whether the library must stay disabled on this machine", 0, Disabled, nullptr, false},
      {"run", "[options]", "run the suppression with a status line and single keys until q or Ctrl-C",
       kMaxOptionArguments, RunPanel, RunDetails, true},
      {"record", "[options]", "record the 30 s test sample of the microphone", kMaxOptionArguments,
       RecordSample, RecordDetails, true},
      {"replay", "[SECONDS] [options]", "replay the test sample from SECONDS (0) through the speaker path",
       kMaxOptionArguments + 1, ReplaySample, ReplayDetails, true},
  };
  return commands;
}
