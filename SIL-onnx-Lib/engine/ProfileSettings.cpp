#include "engine/ProfileSettings.h"

#include <cstring>

#include "engine/SettingNumber.h"
#include "platform/WideText.h"

namespace {

// The settings' "yes" tests compare the first three characters, case-sensitive.
bool BeginsWith3(const std::string& text, const char* word) {
  return std::strncmp(text.c_str(), word, 3) == 0;
}

}  // namespace

SettingsReached ApplySettingTexts(const SILConfig& config, const std::string& configDir, ProfileSettings* s) {
  // The pacing stands apart from the numbers: whatever they give, it holds.
  s->lowLatency = config.LowLatencyOn();
  // A failed number stores 0 in its field and leaves every later step undone,
  // so a working configuration must set all four sizes.
  if (!ReadSettingInt(config.blockSize1, s->blockLen1)) return SettingsReached::kSizeFailed;
  if (!ReadSettingInt(config.dataSize1, s->blockShift1)) return SettingsReached::kSizeFailed;
  if (!ReadSettingInt(config.blockSize2, s->blockLen2)) return SettingsReached::kSizeFailed;
  if (!ReadSettingInt(config.dataSize2, s->blockShift2)) return SettingsReached::kSizeFailed;

  // Narrow text here is UTF-8, so the folder widens correctly (ASCII maps
  // character for character).
  const std::wstring folder = platform::WidenUtf8(configDir);
  s->modelPath1 = folder + platform::WidenUtf8(config.modelName1);
  s->modelPath2 = folder + platform::WidenUtf8(config.modelName2);

  s->modelType1 = ModelTypeFromText(config.modelType1, 1, s->modelType1);
  s->modelType2 = ModelTypeFromText(config.modelType2, 2, s->modelType2);

  s->useHann1 = BeginsWith3(config.hannWindow1, "yes");
  s->useHann2 = BeginsWith3(config.hannWindow2, "yes");

  if (!ReadSettingInt(config.sampleRate1, s->sampleRate1)) return SettingsReached::kRateFailed;
  if (!ReadSettingInt(config.sampleRate2, s->sampleRate2)) return SettingsReached::kRateFailed;

  s->aecOn = BeginsWith3(config.enableAEC, "Yes");

  // Both strengths or neither: the file gives them in percent.
  float mic = 100.0f;
  float speaker = 100.0f;
  const bool micRead = ReadSettingFloat(config.ansStrengthMic, mic);
  const bool speakerRead = ReadSettingFloat(config.ansStrengthSpkr, speaker);
  if (!micRead || !speakerRead) return SettingsReached::kStrengthFailed;
  s->strengthMic = mic / 100.0f;
  s->strengthSpkr = speaker / 100.0f;
  return SettingsReached::kAll;
}

ProfileSizes ProfileSizesForRate(const ProfileSettings& s, int rate) {
  if (rate == kProfile2Rate) return {s.blockLen2, s.blockShift2, s.useHann2};
  return {s.blockLen1, s.blockShift1, s.useHann1};
}
