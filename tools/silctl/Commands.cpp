#include "Commands.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/WideText.h"

namespace {

// Every string buffer the library fills holds SIL_NAME_CHARS wide characters.
constexpr size_t kNameChars = SIL_NAME_CHARS;

std::string Text(const wchar_t* wide) { return platform::NarrowUtf8(wide); }

struct NameBuffers {
  explicit NameBuffers(size_t n) : store(n * kNameChars, L'\0') {
    for (size_t i = 0; i < n; ++i) pointers.push_back(&store[i * kNameChars]);
  }
  std::vector<wchar_t> store;
  std::vector<wchar_t*> pointers;
};

int ListProcessingDevices(SilLibrary& lib) {
  int count = 0;
  const int n = lib.GetProcessingLocationDevices(&count, nullptr, nullptr, nullptr);
  if (n < 0) {
    std::fprintf(stderr, "silctl: listing the processing devices failed (%d)\n", n);
    return kExitFailure;
  }
  NameBuffers names(n), labels(n);
  std::vector<int> indices(n, 0);
  if (n > 0 && lib.GetProcessingLocationDevices(&count, names.pointers.data(), indices.data(),
                                                labels.pointers.data()) != 0) {
    std::fprintf(stderr, "silctl: listing the processing devices failed\n");
    return kExitFailure;
  }
  std::printf("Processing devices:\n");
  for (int k = 0; k < n && k < count; ++k) {
    std::printf("  %d  %-4s  %s\n", indices[k], Text(labels.pointers[k]).c_str(), Text(names.pointers[k]).c_str());
  }
  return kExitOk;
}

// The library has no capacity argument: ask for the count, then list into
// that many buffers (and a few spare, for an endpoint that appears between
// the calls), again while the list outgrows them.
int ListEndpoints(decltype(&::GetAudioInputDevices) list, const char* title) {
  int count = 0;
  if (list(&count, nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "silctl: listing the %s failed\n", title);
    return kExitFailure;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    const size_t room = static_cast<size_t>(count < 0 ? 0 : count) + 8;
    NameBuffers names(room), ids(room);
    wchar_t defaultId[kNameChars] = {};
    int listed = 0;
    if (list(&listed, names.pointers.data(), ids.pointers.data(), defaultId) != 0) {
      std::fprintf(stderr, "silctl: listing the %s failed\n", title);
      return kExitFailure;
    }
    if (listed < 0 || static_cast<size_t>(listed) > room) {
      count = listed;
      continue;
    }
    std::printf("%s (* default):\n", title);
    if (listed == 0) std::printf("  none\n");
    for (int k = 0; k < listed; ++k) {
      const bool isDefault = defaultId[0] != L'\0' && std::wcscmp(defaultId, ids.pointers[k]) == 0;
      std::printf("%c %d  %s  [%s]\n", isDefault ? '*' : ' ', k, Text(names.pointers[k]).c_str(),
                  Text(ids.pointers[k]).c_str());
    }
    return kExitOk;
  }
  std::fprintf(stderr, "silctl: the %s kept changing while being listed\n", title);
  return kExitFailure;
}

int ShowDisableDecision(SilLibrary& lib) {
  std::printf("Disabled on this machine: %s\n", lib.checkIfSILshouldBeDisabled() ? "yes" : "no");
  return kExitOk;
}

int Devices(SilLibrary& lib, const std::vector<std::string>&) {
  int status = ListProcessingDevices(lib);
  const int inputs = ListEndpoints(lib.GetAudioInputDevices, "Capture endpoints");
  const int outputs = ListEndpoints(lib.GetAudioOutputDevices, "Render endpoints");
  const int decision = ShowDisableDecision(lib);
  for (int s : {inputs, outputs, decision}) {
    if (s != kExitOk) status = s;
  }
  return status;
}

int Processing(SilLibrary& lib, const std::vector<std::string>&) { return ListProcessingDevices(lib); }

int Inputs(SilLibrary& lib, const std::vector<std::string>&) {
  return ListEndpoints(lib.GetAudioInputDevices, "Capture endpoints");
}

int Outputs(SilLibrary& lib, const std::vector<std::string>&) {
  return ListEndpoints(lib.GetAudioOutputDevices, "Render endpoints");
}

int Disabled(SilLibrary& lib, const std::vector<std::string>&) { return ShowDisableDecision(lib); }

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"devices", "processing devices, capture and render endpoints, and the disable decision", 0, Devices},
      {"processing", "the devices the suppression can run on", 0, Processing},
      {"inputs", "the capture endpoints (microphones), the default marked", 0, Inputs},
      {"outputs", "the render endpoints (speakers), the default marked", 0, Outputs},
      {"disabled", "whether the library must stay disabled on this machine", 0, Disabled},
  };
  return commands;
}
