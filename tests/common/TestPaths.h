// Folders the tests use: the build's bin folder (library, components, ONNX
// Runtime, tools), its generated models and the committed test data. Each is
// the build's own unless the environment variable of the same name is set.
#pragma once

#include <cstdlib>
#include <string>

namespace sil::test {

inline std::string PathSetting(const char* variable, const char* builtIn) {
  const char* value = std::getenv(variable);
  return (value != nullptr && *value != '\0') ? value : builtIn;
}

inline std::string BinDir() { return PathSetting("SIL_BIN_DIR", SIL_TEST_BIN_DIR); }
inline std::string ModelsDir() { return PathSetting("SIL_MODELS_DIR", SIL_TEST_MODELS_DIR); }
inline std::string DataDir() { return PathSetting("SIL_TEST_DATA", SIL_TEST_DATA_DIR); }

}  // namespace sil::test
