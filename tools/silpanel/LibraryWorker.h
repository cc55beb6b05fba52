// Every call of the library, made on one thread of its own (the exports
// take no lock and some wait seconds): the start with the remembered
// choices, each change the window asks for, a poll of what the library
// reports, the test sample, and the shutdown. After each it sends the
// window a PanelState.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "Choices.h"
#include "PanelState.h"
#include "SampleFile.h"
#include "SilLibrary.h"

class LibraryWorker : public QObject {
  Q_OBJECT

 public:
  LibraryWorker();
  ~LibraryWorker() override;

  // For tests reading the library back: call only on the worker's thread.
  SilLibrary& library() { return lib_; }

 public slots:
  // Loads and starts the library and applies the choices.
  void startUp(const Choices& choices);
  // An empty identifier: the system default.
  void selectInput(const QString& id);
  void selectOutput(const QString& id);
  void setMicOn(bool on);
  void setSpeakerOn(bool on);
  void setStrengths(int micPercent, int speakerPercent);
  void setAec(bool on);
  void setRate(int rate);
  void setDevice(int index);
  void record();
  void cancelRecording();
  void play(float fromSeconds);
  void pause();
  // KillAudioNoiseSupressionProcess (seconds); then shutDownDone.
  void shutDown();

 signals:
  void stateChanged(const PanelState& state);
  // The endpoints the paths use, for the meters.
  void endpointsChanged(const QString& inputId, const QString& outputId);
  void shutDownDone();

 private:
  void poll();
  void listEndpoints();
  void listDevices();
  void select(bool input, const QString& id);
  void readSwitches();
  void readSampleLength();
  void followSample();
  void publish();
  void note(const QString& text);

  SilLibrary lib_;
  PanelState state_;
  QTimer* pollTimer_ = nullptr;
  int pollsSinceListing_ = 0;
  std::unique_ptr<SampleWatch> watch_;
  qint64 sampleStartMs_ = 0;
  float replaySeconds_ = 0.0f;
  QString lastInputId_, lastOutputId_;
  bool wantMic_ = true, wantSpeaker_ = true;  // the switches as the person set them
};
