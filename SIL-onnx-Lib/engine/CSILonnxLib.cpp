#include "engine/CSILonnxLib.h"

#include "DTLN-onnx.h"
#include "OrtLoader.h"
#include "SILonnxLib.h"
#include "capability/InstructionSet.h"
#include "engine/ModelType.h"
#include "engine/ProfileSettings.h"

CSILonnxLib::CSILonnxLib()
    : disabled(false),
      configDir{},
      configPath{},
      samplePath{},
      config(),
      cpuVendor(InstructionSet::VendorString()),
      cpuBrand(InstructionSet::BrandString()),
      processingDevice(0),
      adapterNo(0),
      inputDefaultId{},
      outputDefaultId{},
      outputDefaultIndex(0),
      inputDefaultIndex(0),
      outputCount(0),
      inputCount(0),
      useDefaultInput(false),
      useDefaultOutput(false),
      started(false),
      micRestart(false),
      spkrRestart(false),
      useGpu(false),
      micOn(false),
      spkrOn(false),
      spkrPathUp(false),
      micEndpointFound(false),
      spkrEndpointFound(false),
      sampleMode(0),
      micStream(nullptr),
      spkrStream(nullptr),
      aecRefStream(nullptr),
      blockLen(0),
      blockShift(0),
      sampleRate(kProfile1Rate),
      useHann(false),
      modelType(kDefaultModelType),
      modelType1(kDefaultModelType),
      modelType2(kDefaultModelType),
      blockLen1(kDefaultBlockLen1),
      blockShift1(kDefaultBlockShift1),
      blockLen2(kDefaultBlockLen2),
      blockShift2(kDefaultBlockShift2),
      sampleRate1(kProfile1Rate),
      sampleRate2(kProfile2Rate),
      useHann1(false),
      useHann2(false),
      aecOn(false),
      lowLatency(false),
      micDelayMs(-1.0f),
      spkrDelayMs(-1.0f),
      strengthMic(kDefaultStrength),
      strengthSpkr(kDefaultStrength),
      replayStart(0.0f),
      micRunner(nullptr),
      spkrRunner(nullptr),
      micThread(this),
      spkrThread(this),
      micWakeEvent(false, false),
      spkrWakeEvent(false, false),
      watching(false) {
  // There is no apartment to join on this platform. A failed enumerator is
  // not reported: every endpoint operation then finds no endpoint.
  platform::audio().createEnumerator(&enumerator);
  // A disabled engine is still built; only the starts refuse to run.
  disabled = checkIfSILshouldBeDisabled();
  EnumerateProcessingDevices(processingDevices);
  deviceNames = processingDevices.names;
  deviceLabels = processingDevices.labels;
  adapterGroups = processingDevices.groupIndices;
}

// Streams and runners are owned by their paths, which are stopped (and have
// released them) before an engine is destroyed.
CSILonnxLib::~CSILonnxLib() {
  if (watching) platform::audio().removeListener(&audioWatch);
  if (heldEnv) envApi->ReleaseEnv(heldEnv);
}

void CSILonnxLib::HoldRuntimeEnvironment() {
  if (heldEnv) return;
  // Without the runtime the paths report it themselves when they start.
  const OrtApi* api = LoadOrtApi();
  if (!api) return;
  if (OrtStatus* status = api->CreateEnv(kRunnerEnvLogLevel, kRunnerEnvLogId, &heldEnv)) {
    api->ReleaseStatus(status);
    heldEnv = nullptr;
    return;
  }
  envApi = api;
}

CSILonnxLib::PathProfile CSILonnxLib::CurrentProfile() const {
  std::lock_guard<std::mutex> guard(profileMutex);
  PathProfile p;
  p.rate = sampleRate;
  p.blockLen = blockLen;
  p.blockShift = blockShift;
  p.useHann = useHann;
  p.modelType = p.rate == kProfile2Rate ? modelType2 : modelType.load();
  p.modelPath1 = modelPath1;
  p.modelPath2 = modelPath2;
  return p;
}
