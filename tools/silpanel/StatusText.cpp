/*
 * Builds one line of text from a snapshot of panel state and path levels, keeping nothing between
 * calls. The first condition that holds picks the sentence, so the order of the tests is their
 * priority. The notes follow whichever sentence was picked.
 */
#include "StatusText.h"

#include <QStringList>

namespace {

// The switch counts only once the path is up: a path that is down reads as down even when switched
// on.
QString PathText(const char* path, bool hasEndpoint, bool up, bool on, const char* missing) {
  if (!hasEndpoint) return QString("%1 path down: %2").arg(path, missing);
  if (!up) return QString("%1 path down").arg(path);
  return QString("%1: %2").arg(path, on ? "noise suppressed" : "passed through unchanged");
}

}  // namespace

QString StatusText(const PanelState& s, const PathLevels& levels, bool shuttingDown) {
  QString text;
  if (shuttingDown) {
    text = "Shutting down\u2026";
  } else if (!s.problem.isEmpty()) {
    // Tested before loaded, so that a failed load does not read as still starting.
    text = "The noise suppression library cannot be loaded: " + s.problem;
  } else if (!s.loaded) {
    text = "Starting\u2026";
  } else if (!s.serverReached) {
    text = "No audio server: neither PulseAudio nor PipeWire answers, so there is nothing to process.";
  } else if (s.disabled) {
    text = "Disabled on this machine: " + s.disableReason + ".";
  } else if (!s.started) {
    text = "Not running: " + s.startMessage + ".";
  } else {
    QStringList parts;
    // With the microphone up and on and no output chosen: "Running. Microphone: noise suppressed ·
    // Speakers path down: no output."
    parts << PathText("Microphone", !s.inputId.isEmpty(), levels.micUp, s.micOn, "no microphone")
          << PathText("Speakers", !s.outputId.isEmpty(), levels.speakerUp, s.speakerOn, "no output");
    text = "Running. " + parts.join(" \u00b7 ") + ".";
    if (s.recording) text += " Recording the test sample\u2026";
    if (s.replaying) text += " Playing the test sample\u2026";
  }
  for (const QString& n : s.notes) text += " " + n;
  return text;
}
