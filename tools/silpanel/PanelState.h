// What the library worker tells the window: one snapshot of everything the
// window shows but the levels, made on the worker's thread after each change
// and each poll.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

struct EndpointChoice {
  QString name;
  QString id;
};

struct PanelState {
  bool loaded = false;  // the library and its entry points were found
  bool serverReached = false;
  bool disabled = false;  // the library's disable decision
  QString disableReason;
  bool started = false;  // StartAudioNoiseSupressionProcess returned 0
  int startResult = 0;
  QString startMessage;  // the start's result in words, when it failed
  QString problem;       // the library could not be loaded: why

  QVector<EndpointChoice> inputs, outputs;  // in the library's order
  QString defaultInputId, defaultOutputId;
  QString inputId, outputId;                           // the endpoints in use (resolved), empty: none
  bool inputIsDefault = true, outputIsDefault = true;  // chosen as "System default"

  bool micOn = false, speakerOn = false;
  int micStrength = 100, speakerStrength = 100;  // percent
  bool aecOn = false;
  int rate = 16000;
  QStringList devices;  // processing devices, "CPU: <name>"; entry 0 is the processor
  int device = 0;

  // What newer libraries report; empty when not reported.
  QString pacing, micDelay, speakerDelay;

  float sampleSeconds = 0.0f;  // the last recording's length, 0: none
  bool recording = false, replaying = false;
  float recordingElapsed = 0.0f;  // seconds since the recording began
  QStringList notes;              // remembered endpoints that are gone, refusals, ...
};

Q_DECLARE_METATYPE(PanelState)
