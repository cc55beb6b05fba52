// The runner a path thread builds from the engine's current profile.
#include <cstdio>

#include "DTLN-onnx.h"
#include "engine/CSILonnxLib.h"
#include "engine/ModelType.h"

DTLNRunner* CSILonnxLib::MakeRunner(const PathProfile& p, const OrtApi* ortApi) {
  const int type = p.modelType;
  const wchar_t* first = p.modelPath1.c_str();
  const wchar_t* second = p.modelPath2.c_str();
  if (p.rate == kProfile2Rate) {
    // The 32000 Hz profile has a model of its own, made for its block length:
    // profile 1's file in a runner of profile 2's length would suppress
    // nothing.
    first = p.modelPath2.c_str();
    second = nullptr;
    if (type == kModelTypeDTLN) {
      std::fprintf(stderr,
                   "The 32000 Hz profile names model type DTLN, which needs two model files; it has one. "
                   "Audio passes through unprocessed.\n");
      return nullptr;
    }
  } else if (type == kModelTypeSTLN || type == kModelTypePHMAG) {
    second = nullptr;
  }
  auto* runner = new DTLNRunner(useGpu, ortApi, p.blockLen, p.blockShift, p.useHann, type, stderr);
  // Failures are the runner's to report; its frame calls then fail and the
  // path passes audio through.
  runner->InitForModelType(first, second, adapterNo);
  return runner;
}
