// Folders the benchmarks read, found from the executable (<build>/bin) unless
// an environment variable names them: the build's generated models, the DTLN
// authors' models (the shared models folder beside the clone) and the
// build's system root.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench {

inline std::string ExecutableFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  const std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

// $SIL_MODELS_DIR, else <build>/models.
inline std::string ModelsDir() {
  const char* env = std::getenv("SIL_MODELS_DIR");
  return env ? env : ExecutableFolder() + "/../models";
}

// $SIL_DTLN_MODELS_DIR, else the shared models folder beside the clone.
inline std::string DtlnDir() {
  const char* env = std::getenv("SIL_DTLN_MODELS_DIR");
  return env ? env : ExecutableFolder() + "/../../../shared/models/dtln";
}

// The build's system root: the shipped configuration and its default models.
inline std::string SystemRootDir() { return ExecutableFolder() + "/../windows"; }

}  // namespace bench
