/*
 * Reads and writes the panel's choices through QSettings. The loading starts from a default
 * Choices and replaces what the stored entries can supply, so a first run with no settings yields
 * the defaults. Both functions spell out the same keys, and a key changed in one must be changed
 * in the other.
 */
#include "Choices.h"

#include <QSettings>
#include <algorithm>

namespace {

constexpr char kOrganization[] = "SILonnxLib";
constexpr char kApplication[] = "silpanel";

// A missing or non-numeric entry leaves ok false and gives the fallback. So does a number outside
// the range: 150 is not cut to 100 but replaced, while 0 is valid.
int Percent(const QVariant& v, int fallback) {
  bool ok = false;
  const int p = v.toInt(&ok);
  return ok && p >= 0 && p <= 100 ? p : fallback;
}

}  // namespace

Choices LoadChoices() {
  const QSettings s(kOrganization, kApplication);
  Choices c;
  c.inputId = s.value("microphone/endpoint").toString();
  c.inputName = s.value("microphone/name").toString();
  c.micOn = s.value("microphone/suppression", c.micOn).toBool();
  c.micStrength = Percent(s.value("microphone/strength"), c.micStrength);
  c.aecOn = s.value("microphone/echoCancellation", c.aecOn).toBool();
  c.outputId = s.value("speakers/endpoint").toString();
  c.outputName = s.value("speakers/name").toString();
  c.speakerOn = s.value("speakers/suppression", c.speakerOn).toBool();
  c.speakerStrength = Percent(s.value("speakers/strength"), c.speakerStrength);
  const int rate = s.value("settings/rate", c.rate).toInt();
  // Any other stored rate, such as 44100, leaves the default in place.
  if (rate == 16000 || rate == 32000) c.rate = rate;
  // Only the lower end can be checked here; LibraryWorker::startUp compares the index with the
  // devices really listed.
  c.device = std::max(0, s.value("settings/device", c.device).toInt());
  return c;
}

void SaveChoices(const Choices& c) {
  QSettings s(kOrganization, kApplication);
  s.setValue("microphone/endpoint", c.inputId);
  s.setValue("microphone/name", c.inputName);
  s.setValue("microphone/suppression", c.micOn);
  s.setValue("microphone/strength", c.micStrength);
  s.setValue("microphone/echoCancellation", c.aecOn);
  s.setValue("speakers/endpoint", c.outputId);
  s.setValue("speakers/name", c.outputName);
  s.setValue("speakers/suppression", c.speakerOn);
  s.setValue("speakers/strength", c.speakerStrength);
  s.setValue("settings/rate", c.rate);
  s.setValue("settings/device", c.device);
}
