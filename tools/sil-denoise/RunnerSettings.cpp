#include "RunnerSettings.h"

#include <cstring>
#include <memory>

#include "DTLN-onnx.h"
#include "engine/CSILonnxLib.h"
#include "engine/EngineLimits.h"
#include "engine/ModelType.h"
#include "platform/Folders.h"
#include "platform/WideText.h"

namespace {

// The configuration folder: <system root>/System32/Orvane/SIL/.
bool ConfigurationFolder(std::string* folder) {
  wchar_t root[kPathChars] = {};
  const unsigned n = platform::folders().getSystemWindowsDirectory(root, kPathChars);
  if (n == 0 || n >= kPathChars) return false;
  *folder = platform::NarrowUtf8(std::wstring(root, n)) + "/System32/Orvane/SIL/";
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool FromOptions(const DenoiseOptions& o, int rate, RunnerSettings* s, std::string* error) {
  const std::string keyword = o.modelType.empty() ? "PMLN" : o.modelType;
  s->modelType = ModelTypeFromText(keyword, rate == kProfile2Rate ? 2 : 1, 0);
  if (!DTLNRunner::IsKnownModelType(s->modelType)) {
    *error = "unknown model type \"" + keyword + "\" (DTLN, STLN, PHMAG, PMLN" +
             (rate == kProfile2Rate ? ", PM2LN)" : "; PM2LN only at 32000 Hz)");
    return false;
  }
  s->path1 = platform::WidenUtf8(o.model1);
  s->path2 = platform::WidenUtf8(o.model2);
  s->blockLen = o.blockLen ? o.blockLen : (rate == kProfile2Rate ? 1024 : 512);
  s->blockShift = o.blockShift ? o.blockShift : s->blockLen / 4;
  s->useHann = o.hann;
  s->strength = o.strengthPercent >= 0 ? o.strengthPercent / 100.0f : 1.0f;
  s->source = "the command line";
  return true;
}

bool FromConfiguration(const DenoiseOptions& o, int rate, RunnerSettings* s, std::string* error) {
  std::string folder, path = o.configPath;
  if (path.empty()) {
    if (!ConfigurationFolder(&folder)) {
      *error = "the system root folder is not usable";
      return false;
    }
    path = folder + kConfigFileName;
  } else {
    folder = FolderOf(path);
  }
  if (folder.size() >= static_cast<size_t>(kPathChars)) {
    *error = "the configuration folder path is too long";
    return false;
  }
  // The engine object carries the configuration rules; it is used here only
  // for them (no path is started).
  auto engine = std::make_unique<CSILonnxLib>();
  if (!engine->config.Load(path.c_str())) {
    *error = "cannot read the configuration file " + path;
    return false;
  }
  std::strncpy(engine->configDir, folder.c_str(), kPathChars - 1);
  if (engine->ApplyConfiguration() != 0) {
    *error = "the configuration " + path +
             " does not give every block size, data size, sample rate and strength as a number";
    return false;
  }
  if (engine->SetSamplingRate(rate) != 0) {
    *error = "unsupported sample rate " + std::to_string(rate);
    return false;
  }
  // The current profile of the engine at this rate. The 32000 Hz profile has
  // one model file (its own); the 16000 Hz one takes the second file as the
  // second stage of DTLN.
  if (rate == kProfile2Rate) {
    s->modelType = engine->modelType2;
    s->path1 = engine->modelPath2;
    if (s->modelType == kModelTypeDTLN) {
      *error = "model type DTLN needs two model files; the 32000 Hz profile of " + path + " has one";
      return false;
    }
  } else {
    s->modelType = engine->modelType1;
    s->path1 = engine->modelPath1;
    if (s->modelType == kModelTypeDTLN) s->path2 = engine->modelPath2;
  }
  s->blockLen = engine->blockLen;
  s->blockShift = engine->blockShift;
  s->useHann = engine->useHann;
  s->strength = engine->strengthMic;
  if (o.strengthPercent >= 0) s->strength = o.strengthPercent / 100.0f;
  if (o.blockLen) s->blockLen = o.blockLen;
  if (o.blockShift) s->blockShift = o.blockShift;
  if (o.hannGiven) s->useHann = o.hann;
  s->source = path;
  if (!DTLNRunner::IsKnownModelType(s->modelType)) {
    *error = "the configuration " + path + " names no known model type";
    return false;
  }
  return true;
}

}  // namespace

bool MakeRunnerSettings(const DenoiseOptions& options, int rate, RunnerSettings* settings, std::string* error) {
  if (rate != kProfile1Rate && rate != kProfile2Rate) {
    *error = "the input's sample rate is " + std::to_string(rate) + " Hz; only 16000 and 32000 Hz are supported";
    return false;
  }
  return options.modelMode() ? FromOptions(options, rate, settings, error)
                             : FromConfiguration(options, rate, settings, error);
}
