// The two model profiles and the numeric settings a configuration gives,
// turned from its text settings by the configuration rules: numbers read as
// a stream extraction, model type keywords, "yes"/"Yes" switches, strengths
// in percent. The engine keeps them in its own fields (ApplyConfiguration);
// the offline tool, which builds no engine, in this record.
#pragma once

#include <cstdint>
#include <string>

#include "engine/EngineLimits.h"
#include "engine/ModelType.h"
#include "engine/SILConfig.h"

// Values before any configuration is applied.
constexpr int32_t kDefaultModelType = kModelTypePHMAG;
constexpr int32_t kDefaultBlockLen1 = 512;
constexpr int32_t kDefaultBlockShift1 = 128;
constexpr int32_t kDefaultBlockLen2 = 1024;
constexpr int32_t kDefaultBlockShift2 = 256;
constexpr float kDefaultStrength = 1.0f;

struct ProfileSettings {
  int32_t blockLen1 = kDefaultBlockLen1;
  int32_t blockShift1 = kDefaultBlockShift1;
  int32_t blockLen2 = kDefaultBlockLen2;
  int32_t blockShift2 = kDefaultBlockShift2;
  std::wstring modelPath1;  // configuration folder + model name 1
  std::wstring modelPath2;
  int32_t modelType1 = kDefaultModelType;
  int32_t modelType2 = kDefaultModelType;
  bool useHann1 = false;
  bool useHann2 = false;
  int32_t sampleRate1 = kProfile1Rate;
  int32_t sampleRate2 = kProfile2Rate;
  bool aecOn = false;
  float strengthMic = kDefaultStrength;
  float strengthSpkr = kDefaultStrength;
  bool lowLatency = false;  // the paths' pacing: each hop to the server as it is made
};

// How far ApplySettingTexts got: a number that cannot be read ends it, and
// every later setting keeps its value.
enum class SettingsReached {
  kSizeFailed,      // a block or data size is not a number (it was stored as 0)
  kRateFailed,      // the sizes, model paths, types and Hann switches were set
  kStrengthFailed,  // also the sample rates and echo cancellation
  kAll,
};

// Applies the text settings of config, with the model names taken in
// configDir (narrow text ending in a separator), to *settings in the
// configuration's order. The DC power saver value (config.dcPowerSaver) is
// left to the caller: it raises process-wide flags, due once the result is
// kStrengthFailed or kAll.
SettingsReached ApplySettingTexts(const SILConfig& config, const std::string& configDir,
                                  ProfileSettings* settings);

// The block length, hop and Hann switch of the profile of a sample rate:
// profile 2 at 32000 Hz, profile 1 otherwise.
struct ProfileSizes {
  int32_t blockLen;
  int32_t blockShift;
  bool useHann;
};
ProfileSizes ProfileSizesForRate(const ProfileSettings& settings, int rate);
