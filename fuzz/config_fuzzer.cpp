// Fuzzes the configuration reader with arbitrary file contents: it must read
// any bytes without fault, report a line for every non-empty file, and never
// keep a line end in a setting.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/SILConfig.h"

namespace {

const std::string& InputPath() {
  static const std::string path = [] {
    const char* dir = getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/sil-config-fuzz-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) abort();
    close(fd);
    return pattern;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);

  SILConfig config;
  const bool read = config.Load(InputPath().c_str());
  unlink(InputPath().c_str());  // nothing is left behind when the run ends
  if (read != (size > 0)) abort();
  for (const auto& entry : SILConfig::Keys()) {
    if ((config.*entry.second).find('\n') != std::string::npos) abort();
  }
  return 0;
}
