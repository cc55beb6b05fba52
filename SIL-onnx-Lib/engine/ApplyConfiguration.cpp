/*
 * Applies the configuration to a copy of the two profiles' settings, stores the copy back in the
 * engine and makes profile 1 the current profile. How far ApplySettingTexts got decides how many
 * of the current values follow.
 */
#include "engine/CSILonnxLib.h"
#include "engine/PowerFlags.h"
#include "engine/ProfileSettings.h"

// A setting must be copied both here and in SetProfiles: left out here, the engine's present value
// does not reach ApplySettingTexts; left out there, the result is dropped.
ProfileSettings CSILonnxLib::Profiles() const {
  ProfileSettings s;
  s.blockLen1 = blockLen1;
  s.blockShift1 = blockShift1;
  s.blockLen2 = blockLen2;
  s.blockShift2 = blockShift2;
  s.modelPath1 = modelPath1;
  s.modelPath2 = modelPath2;
  s.modelType1 = modelType1;
  s.modelType2 = modelType2;
  s.useHann1 = useHann1;
  s.useHann2 = useHann2;
  s.sampleRate1 = sampleRate1;
  s.sampleRate2 = sampleRate2;
  s.aecOn = aecOn;
  s.strengthMic = strengthMic;
  s.strengthSpkr = strengthSpkr;
  s.lowLatency = lowLatency;
  return s;
}

void CSILonnxLib::SetProfiles(const ProfileSettings& s) {
  blockLen1 = s.blockLen1;
  blockShift1 = s.blockShift1;
  blockLen2 = s.blockLen2;
  blockShift2 = s.blockShift2;
  modelPath1 = s.modelPath1;
  modelPath2 = s.modelPath2;
  modelType1 = s.modelType1;
  modelType2 = s.modelType2;
  useHann1 = s.useHann1;
  useHann2 = s.useHann2;
  sampleRate1 = s.sampleRate1;
  sampleRate2 = s.sampleRate2;
  aecOn = s.aecOn;
  strengthMic = s.strengthMic;
  strengthSpkr = s.strengthSpkr;
  lowLatency = s.lowLatency;
}

int CSILonnxLib::ApplyConfiguration() {
  ProfileSettings s = Profiles();
  const SettingsReached reached = ApplySettingTexts(config, configDir, &s);
  std::lock_guard<std::mutex> guard(profileMutex);
  SetProfiles(s);
  // The profiles are already stored at this point, but the current block sizes, model type and
  // window keep their old values.
  if (reached == SettingsReached::kSizeFailed) return -1;
  // The current profile starts as profile 1's.
  blockLen = blockLen1;
  blockShift = blockShift1;
  modelType = modelType1;
  useHann = useHann1;
  // Here the current sizes, model type and window are new, while sampleRate and the power saver
  // setting stay as they were.
  if (reached == SettingsReached::kRateFailed) return -1;
  sampleRate = sampleRate1;
  ApplyDcPowerSaver(config.dcPowerSaver);
  return reached == SettingsReached::kAll ? 0 : -1;
}
