/*
 * Builds the noisy speech and reads the combo box texts for the panel tests, keeping clean and
 * noisy equally long and sample-aligned.
 */
#include "PanelTestSupport.h"

#include <QComboBox>
#include <algorithm>
#include <cmath>

#include "SpeechQuality.h"

namespace siltest {

NoisySpeech MakeNoisySpeech(int rate, std::string* why) {
  const std::vector<float> speech = MakeTestSpeech(rate, why);
  // Callers see the failure as an empty noisy and skip with why.
  if (speech.empty()) return {};
  const std::vector<float> noisy = MixAtSnr(speech, WhiteNoise(speech.size(), 11), 5.0);
  float peak = 0.0f;
  for (float v : noisy) peak = std::max(peak, std::fabs(v));
  // One gain, from the noisy peak, scales both signals, so their ratio holds: a peak of 0.8 gives
  // 0.625.
  const float scale = 0.5f / peak;
  NoisySpeech out;
  const size_t pad = static_cast<size_t>(rate);
  out.clean.assign(pad, 0.0f);
  out.noisy.assign(pad, 0.0f);
  for (size_t i = 0; i < speech.size(); ++i) {
    out.clean.push_back(speech[i] * scale);
    out.noisy.push_back(noisy[i] * scale);
  }
  // Resizing from the current size appends the tail.
  out.clean.resize(out.clean.size() + pad, 0.0f);
  out.noisy.resize(out.noisy.size() + pad, 0.0f);
  return out;
}

std::vector<QString> Items(const QComboBox* list) {
  std::vector<QString> items;
  for (int i = 0; i < list->count(); ++i) items.push_back(list->itemText(i));
  return items;
}

}  // namespace siltest
