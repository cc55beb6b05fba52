#include <cstring>
#include <string>

#include "engine/CSILonnxLib.h"
#include "engine/ModelType.h"
#include "engine/PowerFlags.h"
#include "engine/SettingNumber.h"
#include "platform/WideText.h"

namespace {

// The settings' "yes" tests compare the first three characters, case-sensitive.
bool BeginsWith3(const std::string& text, const char* word) { return std::strncmp(text.c_str(), word, 3) == 0; }

}  // namespace

int CSILonnxLib::ApplyConfiguration() {
  // A failed number stores 0 in its field and leaves every later step undone,
  // so a working configuration must set all four sizes.
  if (!ReadSettingInt(config.blockSize1, blockLen1)) return -1;
  if (!ReadSettingInt(config.dataSize1, blockShift1)) return -1;
  if (!ReadSettingInt(config.blockSize2, blockLen2)) return -1;
  if (!ReadSettingInt(config.dataSize2, blockShift2)) return -1;
  blockLen = blockLen1;
  blockShift = blockShift1;

  // Narrow text here is UTF-8, so the folder widens correctly (ASCII maps
  // character for character).
  const std::wstring folder = platform::WidenUtf8(configDir);
  modelPath1 = folder + platform::WidenUtf8(config.modelName1);
  modelPath2 = folder + platform::WidenUtf8(config.modelName2);

  modelType1 = ModelTypeFromText(config.modelType1, 1, modelType1);
  modelType2 = ModelTypeFromText(config.modelType2, 2, modelType2);
  modelType = modelType1;

  useHann1 = BeginsWith3(config.hannWindow1, "yes");
  useHann = useHann1;
  useHann2 = BeginsWith3(config.hannWindow2, "yes");

  if (!ReadSettingInt(config.sampleRate1, sampleRate1)) return -1;
  if (!ReadSettingInt(config.sampleRate2, sampleRate2)) return -1;
  sampleRate = sampleRate1;

  ApplyDcPowerSaver(config.dcPowerSaver);
  aecOn = BeginsWith3(config.enableAEC, "Yes");

  // Both strengths or neither: the file gives them in percent.
  float mic = 100.0f;
  float speaker = 100.0f;
  const bool micRead = ReadSettingFloat(config.ansStrengthMic, mic);
  const bool speakerRead = ReadSettingFloat(config.ansStrengthSpkr, speaker);
  if (!micRead || !speakerRead) return -1;
  strengthMic = mic / 100.0f;
  strengthSpkr = speaker / 100.0f;
  return 0;
}
