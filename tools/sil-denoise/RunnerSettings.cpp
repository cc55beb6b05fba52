#include "RunnerSettings.h"

#include "DTLN-onnx.h"
#include "engine/EngineLimits.h"
#include "engine/ModelType.h"
#include "engine/ProfileSettings.h"
#include "engine/SILConfig.h"
#include "platform/Folders.h"
#include "platform/WideText.h"

namespace {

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
  const ProfileSizes defaults = ProfileSizesForRate(ProfileSettings{}, rate);
  s->blockLen = o.blockLen ? o.blockLen : defaults.blockLen;
  s->blockShift = o.blockShift ? o.blockShift : s->blockLen / 4;
  s->useHann = o.hann;
  s->strength = o.strengthPercent >= 0 ? o.strengthPercent / 100.0f : 1.0f;
  s->source = "the command line";
  return true;
}

bool FromConfiguration(const DenoiseOptions& o, int rate, RunnerSettings* s, std::string* error) {
  std::string folder, path = o.configPath;
  if (path.empty()) {
    const std::string root = SystemRootFolder();
    if (root.empty()) {
      *error = "the system root folder is not usable";
      return false;
    }
    folder = root + "/System32/Orvane/SIL/";
    path = folder + kConfigFileName;
  } else {
    folder = FolderOf(path);
  }
  if (folder.size() >= static_cast<size_t>(kPathChars)) {
    *error = "the configuration folder path is too long";
    return false;
  }
  SILConfig config;
  if (!config.Load(path.c_str())) {
    *error = "cannot read the configuration file " + path;
    if (o.configPath.empty()) error->append(" (system root " + SystemRootFolder() + ")");
    return false;
  }
  ProfileSettings profiles;
  if (ApplySettingTexts(config, folder, &profiles) != SettingsReached::kAll) {
    *error = "the configuration " + path +
             " does not give every block size, data size, sample rate and strength as a number";
    return false;
  }
  // The profile of the rate. The 32000 Hz profile has one model file (its
  // own); the 16000 Hz one takes the second file as the second stage of DTLN.
  if (rate == kProfile2Rate) {
    s->modelType = profiles.modelType2;
    s->path1 = profiles.modelPath2;
    if (s->modelType == kModelTypeDTLN) {
      *error = "model type DTLN needs two model files; the 32000 Hz profile of " + path + " has one";
      return false;
    }
  } else {
    s->modelType = profiles.modelType1;
    s->path1 = profiles.modelPath1;
    if (s->modelType == kModelTypeDTLN) s->path2 = profiles.modelPath2;
  }
  const ProfileSizes sizes = ProfileSizesForRate(profiles, rate);
  s->blockLen = o.blockLen ? o.blockLen : sizes.blockLen;
  s->blockShift = o.blockShift ? o.blockShift : sizes.blockShift;
  s->useHann = o.hannGiven ? o.hann : sizes.useHann;
  s->strength = o.strengthPercent >= 0 ? o.strengthPercent / 100.0f : profiles.strengthMic;
  s->source = path;
  if (!DTLNRunner::IsKnownModelType(s->modelType)) {
    *error = "the configuration " + path + " names no known model type";
    return false;
  }
  return true;
}

}  // namespace

std::string SystemRootFolder() {
  wchar_t root[kPathChars] = {};
  const unsigned n = platform::folders().getSystemWindowsDirectory(root, kPathChars);
  if (n == 0 || n >= kPathChars) return {};
  return platform::NarrowUtf8(std::wstring(root, n));
}

int ModelRate(const DenoiseOptions& options, unsigned inputRate) {
  if (options.modelRate) return options.modelRate;
  return inputRate == kProfile2Rate ? kProfile2Rate : kProfile1Rate;
}

bool MakeRunnerSettings(const DenoiseOptions& options, int rate, RunnerSettings* settings,
                        std::string* error) {
  return options.modelMode() ? FromOptions(options, rate, settings, error)
                             : FromConfiguration(options, rate, settings, error);
}
