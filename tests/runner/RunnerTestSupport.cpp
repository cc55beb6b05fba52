/*
 * Gives the runner tests one shared runtime table, model paths, repeatable noise and a way to push
 * a signal through a runner. RunHops feeds consecutive hops, so the runner's state carries on from
 * one to the next. A missing DTLN file shows as an empty path, which a test can turn into a skip.
 */
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "OrtLoader.h"
#include "TestPaths.h"
#include "UniformNoise.h"
#include "platform/WideText.h"

const OrtApi* TestOrtApi(std::string* error) {
  static std::string loadError;
  // Initialised once, so a failed load is not retried and later callers get the same reason.
  static const OrtApi* api = LoadOrtApi(&loadError);
  if (error) *error = loadError;
  return api;
}

std::wstring TestModelPath(const std::string& stem) {
  return platform::WidenUtf8(sil::test::ModelsDir() + "/" + stem + ".onnx");
}

std::wstring DtlnModelPath(const std::string& file) {
  const char* env = std::getenv("SIL_DTLN_MODELS_DIR");
  const std::string path = std::string(env ? env : SIL_DTLN_MODELS_DIR) + "/" + file;
  if (!std::ifstream(path).good()) return {};
  return platform::WidenUtf8(path);
}

std::vector<float> RunHops(DTLNRunner& runner, const std::vector<float>& input, float strength) {
  const size_t hop = static_cast<size_t>(runner.block_shift);
  std::vector<float> output(input.size(), 0.0f);
  // A tail shorter than a hop stays zero.
  for (size_t at = 0; at + hop <= input.size(); at += hop) {
    const int32_t r = runner.ProcessForModelType(input.data() + at, output.data() + at, strength);
    if (r != kRunnerOk) {
      ADD_FAILURE() << "frame call at sample " << at << " returned " << r;
      break;
    }
  }
  return output;
}

std::vector<float> SeededNoise(size_t samples, unsigned seed, float amplitude) {
  return UniformNoise(samples, seed, -amplitude, amplitude);
}

std::string ReadLog(FILE* log) {
  std::string text;
  // Buffered text must reach the file before it is read back.
  fflush(log);
  rewind(log);
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), log)) > 0) text.append(buffer, n);
  return text;
}
