// The panel's one window: Microphone, Speakers, Settings and Test sample,
// the status line and a details pane with the library's output; and the
// tray icon (the microphone switch, Show, Quit). Every library call goes to
// the library worker's thread, the meters to their own; the window only
// shows what they report, so it never waits.
#pragma once

#include <QThread>
#include <QWidget>

#include "Choices.h"
#include "PanelState.h"
#include "PathMeters.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QSystemTrayIcon;
class QToolButton;
class LevelBar;
class LibraryWorker;
class LogView;
class MeterWorker;

class PanelWindow : public QWidget {
  Q_OBJECT

 public:
  // logPath: where the library's output goes (shown in the details pane).
  explicit PanelWindow(const QString& logPath, QWidget* parent = nullptr);
  ~PanelWindow() override;

  // Starts the workers with the remembered choices; shows the window unless
  // it starts in the tray (and a tray is there).
  void begin(bool inTray);
  // Shuts the processing down through the library, then shutDownFinished.
  void quit();

  LibraryWorker* worker() const { return worker_; }
  QSystemTrayIcon* tray() const { return tray_; }
  QAction* trayMicAction() const { return trayMic_; }
  const PanelState& state() const { return state_; }
  const PathLevels& levels() const { return levels_; }

 signals:
  void shutDownFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* buildMicrophone();
  QWidget* buildSpeakers();
  QWidget* buildSettings();
  QWidget* buildSample();
  void buildTray();
  void onState(const PanelState& state);
  void onLevels(const PathLevels& levels);
  void showStatus();
  void fillEndpoints(QComboBox* list, const QVector<EndpointChoice>& endpoints, const QString& defaultId,
                     bool useDefault, const QString& id);
  void chooseEndpoint(bool input);
  void remember();

  QThread libraryThread_, meterThread_;
  LibraryWorker* worker_ = nullptr;
  MeterWorker* meters_ = nullptr;
  Choices choices_;
  PanelState state_;
  PathLevels levels_;
  bool quitting_ = false;

  QComboBox *inputList_ = nullptr, *outputList_ = nullptr, *rateList_ = nullptr, *deviceList_ = nullptr;
  QCheckBox *micSwitch_ = nullptr, *speakerSwitch_ = nullptr, *aecSwitch_ = nullptr, *autostart_ = nullptr;
  QSlider *micStrength_ = nullptr, *speakerStrength_ = nullptr;
  QLabel *micStrengthText_ = nullptr, *speakerStrengthText_ = nullptr;
  LevelBar *micLevel_ = nullptr, *virtualMicLevel_ = nullptr, *applicationsLevel_ = nullptr,
           *speakersLevel_ = nullptr;
  QLabel *pacing_ = nullptr, *micDelay_ = nullptr, *speakerDelay_ = nullptr;
  QPushButton *record_ = nullptr, *cancel_ = nullptr, *play_ = nullptr, *pause_ = nullptr;
  QProgressBar* recordProgress_ = nullptr;
  QDoubleSpinBox* playFrom_ = nullptr;
  QLabel* sampleLength_ = nullptr;
  QLabel* status_ = nullptr;
  QToolButton* detailsButton_ = nullptr;
  LogView* details_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QAction* trayMic_ = nullptr;
};
