/*
 * Builds the panel's widgets and tray icon and turns each action of the person into a call queued
 * to a library worker on its own thread. The worker answers with PanelState snapshots, which
 * onState() writes into the controls with their signals blocked, so a report does not become a new
 * request. Level peaks arrive from a second worker on another thread through onLevels(). choices_
 * holds what the person picked and is saved at each change; state_ holds what the library last
 * reported. The constructor wires everything and starts the threads, begin() loads the choices and
 * sets the workers going, and quit() or the destructor shuts the library down.
 */
#include "PanelWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>

#include "Autostart.h"
#include "LevelBar.h"
#include "LibraryWorker.h"
#include "LogView.h"
#include "MeterWorker.h"
#include "SampleFile.h"
#include "StatusText.h"

// The icon lives in the panel's static library, whose resources are made
// known by hand.
static void InitResources() { Q_INIT_RESOURCE(silpanel); }

namespace {

constexpr int kRates[] = {16000, 32000};

QString PercentText(int percent) { return QString::number(percent) + " %"; }

// The value is a percentage and goes to setStrengths() unchanged, hence the range of 0 to 100.
QSlider* StrengthSlider(const char* name) {
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName(name);
  slider->setRange(0, 100);
  slider->setPageStep(10);
  return slider;
}

LevelBar* Meter(const char* name) {
  auto* bar = new LevelBar;
  bar->setObjectName(name);
  return bar;
}

// Sets a widget from the library's state without it calling back.
template <typename W, typename F>
void Quietly(W* widget, F set) {
  // Holds until the function returns, so set() runs with the widget's signals off. Otherwise
  // setChecked() or setValue() would run the handlers connected below, which save the choice and
  // queue a call to the worker.
  const QSignalBlocker blocker(widget);
  set(widget);
}

}  // namespace

PanelWindow::PanelWindow(const QString& logPath, QWidget* parent) : QWidget(parent) {
  InitResources();
  // Signals that cross threads are queued with copies of their arguments, which Qt can make only
  // for types its meta-type system knows.
  qRegisterMetaType<PanelState>();
  qRegisterMetaType<PathLevels>();
  qRegisterMetaType<Choices>();
  setWindowTitle(tr("Noise suppression"));
  setWindowIcon(QIcon(":/silpanel.svg"));

  auto* root = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(buildMicrophone());
  top->addWidget(buildSpeakers());
  root->addLayout(top);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(buildSettings());
  bottom->addWidget(buildSample());
  root->addLayout(bottom);

  status_ = new QLabel;
  status_->setObjectName("status");
  status_->setWordWrap(true);
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setMargin(6);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detailsButton_ = new QToolButton;
  detailsButton_->setObjectName("detailsButton");
  detailsButton_->setText(tr("Details"));
  detailsButton_->setCheckable(true);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(status_, 1);
  statusRow->addWidget(detailsButton_, 0, Qt::AlignTop);
  root->addLayout(statusRow);

  details_ = new LogView(logPath);
  details_->setObjectName("details");
  details_->setToolTip(tr("What the noise suppression library printed (%1)").arg(logPath));
  details_->setVisible(false);
  details_->setMinimumHeight(140);
  root->addWidget(details_, 1);
  connect(detailsButton_, &QToolButton::toggled, details_, &QWidget::setVisible);

  buildTray();

  worker_ = new LibraryWorker;
  // The workers have no parent, because an object with a parent cannot be moved to another thread.
  // Their deletion hangs on the thread's finished signal instead; deferred deletions still run as
  // the thread ends.
  worker_->moveToThread(&libraryThread_);
  connect(&libraryThread_, &QThread::finished, worker_, &QObject::deleteLater);
  meters_ = new MeterWorker;
  meters_->moveToThread(&meterThread_);
  connect(&meterThread_, &QThread::finished, meters_, &QObject::deleteLater);
  // The receiver's thread decides where a slot runs: onState() and onLevels() run on the window's
  // thread, while endpointsChanged goes from one worker's thread to the other without passing
  // through the window.
  connect(worker_, &LibraryWorker::stateChanged, this, &PanelWindow::onState);
  connect(worker_, &LibraryWorker::endpointsChanged, meters_, &MeterWorker::setEndpoints);
  connect(meters_, &MeterWorker::levels, this, &PanelWindow::onLevels);
  connect(worker_, &LibraryWorker::shutDownDone, this, [this] {
    // This lambda runs on the window's thread and waits until the meter timer has stopped, so
    // shutDownFinished() is emitted after the last refresh. The blocking call needs the meter
    // thread's event loop to be running; on the receiver's own thread it would deadlock.
    QMetaObject::invokeMethod(meters_, &MeterWorker::stop, Qt::BlockingQueuedConnection);
    if (tray_ != nullptr) tray_->hide();
    emit shutDownFinished();
  });
  libraryThread_.start();
  meterThread_.start();
  // Fills the status line from the default state_, before any report has come.
  showStatus();
}

PanelWindow::~PanelWindow() {
  // A window closed without quit() still leaves nothing running.
  if (!quitting_) {
    // Waits for the shutdown to finish. A merely queued call could be lost, as quit() below ends
    // the event loop that would run it.
    QMetaObject::invokeMethod(worker_, &LibraryWorker::shutDown, Qt::BlockingQueuedConnection);
  }
  // Both loops are told to end before either is waited for. The waits are needed because
  // destroying a QThread that still runs aborts the program.
  libraryThread_.quit();
  meterThread_.quit();
  libraryThread_.wait();
  meterThread_.wait();
}

// The lambdas here and in the other build methods read worker_ when they run, not when they are
// connected, so the boxes can be built before the constructor creates the worker.
QWidget* PanelWindow::buildMicrophone() {
  auto* box = new QGroupBox(tr("Microphone"));
  auto* grid = new QGridLayout(box);
  inputList_ = new QComboBox;
  inputList_->setObjectName("inputList");
  micSwitch_ = new QCheckBox(tr("Noise suppression"));
  micSwitch_->setObjectName("micSwitch");
  aecSwitch_ = new QCheckBox(tr("Echo cancellation"));
  aecSwitch_->setObjectName("aecSwitch");
  micStrength_ = StrengthSlider("micStrength");
  micStrengthText_ = new QLabel;
  micLevel_ = Meter("micLevel");
  virtualMicLevel_ = Meter("virtualMicLevel");
  grid->addWidget(new QLabel(tr("Device")), 0, 0);
  grid->addWidget(inputList_, 0, 1, 1, 2);
  grid->addWidget(micSwitch_, 1, 1);
  grid->addWidget(aecSwitch_, 1, 2);
  grid->addWidget(new QLabel(tr("Strength")), 2, 0);
  grid->addWidget(micStrength_, 2, 1);
  grid->addWidget(micStrengthText_, 2, 2);
  grid->addWidget(new QLabel(tr("Microphone")), 3, 0);
  grid->addWidget(micLevel_, 3, 1, 1, 2);
  grid->addWidget(new QLabel(tr("Virtual microphone")), 4, 0);
  grid->addWidget(virtualMicLevel_, 4, 1, 1, 2);
  // activated fires only when the person picks an item, unlike currentIndexChanged, so filling the
  // list from a report does not select an endpoint.
  connect(inputList_, &QComboBox::activated, this, [this] { chooseEndpoint(true); });
  // toggled fires for changes made by code too. That is how the tray's entry reaches the library
  // through this box, and why begin() and onState() set the box through Quietly().
  connect(micSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    choices_.micOn = on;
    remember();
    // The inner lambda runs later on the worker's thread, so it carries copies of the worker
    // pointer and the value and touches nothing of the window.
    QMetaObject::invokeMethod(worker_, [w = worker_, on] { w->setMicOn(on); });
  });
  connect(aecSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    choices_.aecOn = on;
    remember();
    QMetaObject::invokeMethod(worker_, [w = worker_, on] { w->setAec(on); });
  });
  // Runs for each step while the handle is dragged. setStrengths() takes both percentages, so the
  // other one is read from choices_ here, on the window's thread: moving the microphone to 70 with
  // the speakers at 100 sends (70, 100).
  connect(micStrength_, &QSlider::valueChanged, this, [this](int percent) {
    choices_.micStrength = percent;
    micStrengthText_->setText(PercentText(percent));
    remember();
    const int speaker = choices_.speakerStrength;
    QMetaObject::invokeMethod(worker_,
                              [w = worker_, percent, speaker] { w->setStrengths(percent, speaker); });
  });
  return box;
}

QWidget* PanelWindow::buildSpeakers() {
  auto* box = new QGroupBox(tr("Speakers"));
  auto* grid = new QGridLayout(box);
  outputList_ = new QComboBox;
  outputList_->setObjectName("outputList");
  speakerSwitch_ = new QCheckBox(tr("Noise suppression"));
  speakerSwitch_->setObjectName("speakerSwitch");
  speakerStrength_ = StrengthSlider("speakerStrength");
  speakerStrengthText_ = new QLabel;
  applicationsLevel_ = Meter("applicationsLevel");
  speakersLevel_ = Meter("speakersLevel");
  grid->addWidget(new QLabel(tr("Device")), 0, 0);
  grid->addWidget(outputList_, 0, 1, 1, 2);
  grid->addWidget(speakerSwitch_, 1, 1);
  grid->addWidget(new QLabel(tr("Strength")), 2, 0);
  grid->addWidget(speakerStrength_, 2, 1);
  grid->addWidget(speakerStrengthText_, 2, 2);
  grid->addWidget(new QLabel(tr("Applications play")), 3, 0);
  grid->addWidget(applicationsLevel_, 3, 1, 1, 2);
  grid->addWidget(new QLabel(tr("You hear")), 4, 0);
  grid->addWidget(speakersLevel_, 4, 1, 1, 2);
  connect(outputList_, &QComboBox::activated, this, [this] { chooseEndpoint(false); });
  connect(speakerSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    choices_.speakerOn = on;
    remember();
    QMetaObject::invokeMethod(worker_, [w = worker_, on] { w->setSpeakerOn(on); });
  });
  // The mirror of the microphone's slider; the argument order stays microphone first, so 40 here
  // with the microphone at 70 sends (70, 40).
  connect(speakerStrength_, &QSlider::valueChanged, this, [this](int percent) {
    choices_.speakerStrength = percent;
    speakerStrengthText_->setText(PercentText(percent));
    remember();
    const int mic = choices_.micStrength;
    QMetaObject::invokeMethod(worker_, [w = worker_, mic, percent] { w->setStrengths(mic, percent); });
  });
  return box;
}

QWidget* PanelWindow::buildSettings() {
  auto* box = new QGroupBox(tr("Settings"));
  auto* form = new QFormLayout(box);
  rateList_ = new QComboBox;
  rateList_->setObjectName("rateList");
  // The label is in kHz and the item's data in Hz: 16000 is shown as "16 kHz". The handler below
  // and findData() in onState() work with the data, not the label.
  for (int rate : kRates) rateList_->addItem(tr("%1 kHz").arg(rate / 1000), rate);
  deviceList_ = new QComboBox;
  deviceList_->setObjectName("deviceList");
  deviceList_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  pacing_ = new QLabel;
  pacing_->setObjectName("pacing");
  micDelay_ = new QLabel;
  micDelay_->setObjectName("micDelay");
  speakerDelay_ = new QLabel;
  speakerDelay_->setObjectName("speakerDelay");
  autostart_ = new QCheckBox(tr("Start at login"));
  autostart_->setObjectName("autostart");
  // Set before toggled is connected, so showing the present setting does not write it again.
  autostart_->setChecked(AutostartEnabled());
  form->addRow(tr("Sample rate"), rateList_);
  form->addRow(tr("Processing device"), deviceList_);
  form->addRow(tr("Pacing"), pacing_);
  form->addRow(tr("Microphone delay"), micDelay_);
  form->addRow(tr("Speaker delay"), speakerDelay_);
  form->addRow(autostart_);
  connect(rateList_, &QComboBox::activated, this, [this](int index) {
    const int rate = rateList_->itemData(index).toInt();
    choices_.rate = rate;
    remember();
    QMetaObject::invokeMethod(worker_, [w = worker_, rate] { w->setRate(rate); });
  });
  // onState() fills this list in the order of PanelState::devices, so the list index is also the
  // device number that is saved and sent.
  connect(deviceList_, &QComboBox::activated, this, [this](int index) {
    choices_.device = index;
    remember();
    QMetaObject::invokeMethod(worker_, [w = worker_, index] { w->setDevice(index); });
  });
  connect(autostart_, &QCheckBox::toggled, this, [this](bool on) {
    QString error;
    if (!SetAutostart(on, QCoreApplication::applicationFilePath(), &error)) {
      // On failure the box goes back to what is really in place. Set quietly, as the change would
      // otherwise call SetAutostart() a second time.
      Quietly(autostart_, [&](QCheckBox* c) { c->setChecked(AutostartEnabled()); });
      status_->setText(status_->text() + " " + error);
    }
  });
  return box;
}

QWidget* PanelWindow::buildSample() {
  auto* box = new QGroupBox(tr("Test sample"));
  auto* grid = new QGridLayout(box);
  record_ = new QPushButton(tr("Record 30 s"));
  record_->setObjectName("recordButton");
  cancel_ = new QPushButton(tr("Cancel"));
  cancel_->setObjectName("cancelButton");
  recordProgress_ = new QProgressBar;
  recordProgress_->setObjectName("recordProgress");
  recordProgress_->setRange(0, static_cast<int>(kSampleSeconds));
  recordProgress_->setFormat(tr("%v / %m s"));
  playFrom_ = new QDoubleSpinBox;
  playFrom_->setObjectName("playFrom");
  playFrom_->setRange(0.0, kSampleSeconds);
  playFrom_->setDecimals(1);
  playFrom_->setSuffix(" s");
  play_ = new QPushButton(tr("Play"));
  play_->setObjectName("playButton");
  pause_ = new QPushButton(tr("Pause"));
  pause_->setObjectName("pauseButton");
  sampleLength_ = new QLabel;
  sampleLength_->setObjectName("sampleLength");
  grid->addWidget(record_, 0, 0);
  grid->addWidget(recordProgress_, 0, 1);
  grid->addWidget(cancel_, 0, 2);
  grid->addWidget(new QLabel(tr("Play from")), 1, 0);
  grid->addWidget(playFrom_, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(play_);
  buttons->addWidget(pause_);
  grid->addLayout(buttons, 1, 2);
  grid->addWidget(sampleLength_, 2, 0, 1, 3);
  connect(record_, &QPushButton::clicked, this,
          [this] { QMetaObject::invokeMethod(worker_, &LibraryWorker::record); });
  connect(cancel_, &QPushButton::clicked, this,
          [this] { QMetaObject::invokeMethod(worker_, &LibraryWorker::cancelRecording); });
  connect(play_, &QPushButton::clicked, this, [this] {
    // Read here because widgets may be used only on the window's thread; the worker gets the
    // number as a copy.
    const float from = static_cast<float>(playFrom_->value());
    QMetaObject::invokeMethod(worker_, [w = worker_, from] { w->play(from); });
  });
  connect(pause_, &QPushButton::clicked, this,
          [this] { QMetaObject::invokeMethod(worker_, &LibraryWorker::pause); });
  return box;
}

void PanelWindow::buildTray() {
  // The window owns the menu, since setContextMenu() does not take ownership.
  auto* menu = new QMenu(this);
  menu->setObjectName("trayMenu");
  trayMic_ = menu->addAction(tr("Microphone noise suppression"));
  trayMic_->setCheckable(true);
  QAction* show = menu->addAction(tr("Show"));
  menu->addSeparator();
  QAction* quitAction = menu->addAction(tr("Quit"));
  // triggered comes from the person's click and not from setChecked(), so onState() can update the
  // entry without a loop. Going through micSwitch_ keeps a single path that saves the choice and
  // calls the worker.
  connect(trayMic_, &QAction::triggered, this, [this](bool on) { micSwitch_->setChecked(on); });
  connect(show, &QAction::triggered, this, [this] {
    showNormal();
    raise();
    activateWindow();
  });
  connect(quitAction, &QAction::triggered, this, &PanelWindow::quit);
  tray_ = new QSystemTrayIcon(QIcon(":/silpanel.svg"), this);
  tray_->setToolTip(tr("Noise suppression"));
  tray_->setContextMenu(menu);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Trigger is a plain click, which toggles the window; other reasons, such as the request for
    // the context menu, are ignored here.
    if (reason == QSystemTrayIcon::Trigger) isVisible() ? hide() : showNormal();
  });
}

// Shows the saved choices first and starts the workers last, so startUp() receives the complete
// set. The rate and device lists are not preset here; onState() fills them in from the library's
// report.
void PanelWindow::begin(bool inTray) {
  choices_ = LoadChoices();
  // The remembered values, until the library reports its own.
  Quietly(micSwitch_, [&](QCheckBox* c) { c->setChecked(choices_.micOn); });
  Quietly(speakerSwitch_, [&](QCheckBox* c) { c->setChecked(choices_.speakerOn); });
  Quietly(aecSwitch_, [&](QCheckBox* c) { c->setChecked(choices_.aecOn); });
  Quietly(micStrength_, [&](QSlider* s) { s->setValue(choices_.micStrength); });
  Quietly(speakerStrength_, [&](QSlider* s) { s->setValue(choices_.speakerStrength); });
  // Written by hand, because the valueChanged handlers that normally update these labels were
  // blocked just above.
  micStrengthText_->setText(PercentText(choices_.micStrength));
  speakerStrengthText_->setText(PercentText(choices_.speakerStrength));
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
  // Without a system tray the window is shown even when a start in the tray was asked for, as
  // nothing else could bring it up.
  if (!inTray || !QSystemTrayIcon::isSystemTrayAvailable()) show();
  // A copy for the worker's thread: the person may already be changing choices_ here while
  // startUp() runs there.
  const Choices choices = choices_;
  QMetaObject::invokeMethod(meters_, &MeterWorker::start);
  QMetaObject::invokeMethod(worker_, [w = worker_, choices] { w->startUp(choices); });
}

// Only queues the shutdown and returns, so the window keeps painting meanwhile; the end is
// announced by shutDownFinished(). quitting_ makes a second call do nothing, so the shutdown is
// queued once.
void PanelWindow::quit() {
  if (quitting_) return;
  quitting_ = true;
  // A child of a disabled box stays disabled, so a late onState() that enables a button has no
  // effect.
  for (QWidget* w : findChildren<QGroupBox*>()) w->setEnabled(false);
  showStatus();
  QMetaObject::invokeMethod(worker_, &LibraryWorker::shutDown);
}

// Closing leaves the panel in the tray while the paths run.
void PanelWindow::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    return;
  }
  // Hiding needs a visible tray icon, or the window could not be brought back. If the library has
  // not started, there is nothing to keep running and closing means quitting.
  if (!quitting_ && state_.started && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
    hide();
    event->ignore();
    return;
  }
  // The window stays open and shows the status while the library shuts down. A further close then
  // takes the first branch and is accepted.
  event->ignore();
  quit();
}

// Passes the whole set, so a handler must change its field in choices_ before calling this.
void PanelWindow::remember() { SaveChoices(choices_); }

void PanelWindow::chooseEndpoint(bool input) {
  QComboBox* list = input ? inputList_ : outputList_;
  // The item's data is the endpoint's identifier. For "System default" it is empty, and the name
  // is then saved empty as well.
  const QString id = list->currentData().toString();
  const QString name = id.isEmpty() ? QString() : list->currentText();
  (input ? choices_.inputId : choices_.outputId) = id;
  (input ? choices_.inputName : choices_.outputName) = name;
  remember();
  if (input) {
    QMetaObject::invokeMethod(worker_, [w = worker_, id] { w->selectInput(id); });
  } else {
    QMetaObject::invokeMethod(worker_, [w = worker_, id] { w->selectOutput(id); });
  }
}

// "System default" first, then the endpoints, the default one marked.
void PanelWindow::fillEndpoints(QComboBox* list, const QVector<EndpointChoice>& endpoints,
                                const QString& defaultId, bool useDefault, const QString& id) {
  // names and ids run in parallel, with "System default" at 0, so an endpoint sits one place after
  // its position in the report. Endpoints A and B with B the default give "System default", "A",
  // "B (default)", and B is item 2.
  QStringList names{tr("System default")};
  QStringList ids{QString()};
  for (const EndpointChoice& e : endpoints) {
    names << (e.id == defaultId ? tr("%1 (default)").arg(e.name) : e.name);
    ids << e.id;
  }
  const QSignalBlocker blocker(list);
  // Reports also come from polling, so the list is rebuilt only when a label or identifier
  // differs. Clearing it each time would take the items from under an open drop-down.
  bool same = list->count() == names.size();
  for (int i = 0; same && i < names.size(); ++i) {
    same = list->itemText(i) == names[i] && list->itemData(i).toString() == ids[i];
  }
  if (!same) {
    list->clear();
    for (int i = 0; i < names.size(); ++i) list->addItem(names[i], ids[i]);
  }
  // indexOf() gives -1 for an identifier that is not in the list; the first entry is then shown.
  const int at = useDefault ? 0 : ids.indexOf(id);
  list->setCurrentIndex(at < 0 ? 0 : at);
  list->setEnabled(state_.started && !endpoints.isEmpty());
}

void PanelWindow::onState(const PanelState& s) {
  // Stored first, because fillEndpoints() and showStatus() read state_ and not the argument.
  state_ = s;
  fillEndpoints(inputList_, s.inputs, s.defaultInputId, s.inputIsDefault, s.inputId);
  fillEndpoints(outputList_, s.outputs, s.defaultOutputId, s.outputIsDefault, s.outputId);
  // Until the library has started, its values mean nothing yet, and the controls keep the
  // remembered ones that begin() set.
  if (s.started) {
    Quietly(micSwitch_, [&](QCheckBox* c) { c->setChecked(s.micOn); });
    Quietly(speakerSwitch_, [&](QCheckBox* c) { c->setChecked(s.speakerOn); });
    Quietly(aecSwitch_, [&](QCheckBox* c) { c->setChecked(s.aecOn); });
    // A snapshot may be older than the drag in progress. Applying it would pull the handle away
    // from the pointer, so the slider and its label wait for a report after the release.
    if (!micStrength_->isSliderDown()) {
      Quietly(micStrength_, [&](QSlider* sl) { sl->setValue(s.micStrength); });
      micStrengthText_->setText(PercentText(s.micStrength));
    }
    if (!speakerStrength_->isSliderDown()) {
      Quietly(speakerStrength_, [&](QSlider* sl) { sl->setValue(s.speakerStrength); });
      speakerStrengthText_->setText(PercentText(s.speakerStrength));
    }
    // findData() returns -1 for a rate that is not offered, which leaves the box without a
    // selection.
    Quietly(rateList_, [&](QComboBox* c) { c->setCurrentIndex(c->findData(s.rate)); });
  }
  // The casts give the braced list a single element type, without which the loop would not
  // compile.
  for (QWidget* w : {static_cast<QWidget*>(micSwitch_), static_cast<QWidget*>(aecSwitch_),
                     static_cast<QWidget*>(micStrength_), static_cast<QWidget*>(speakerSwitch_),
                     static_cast<QWidget*>(speakerStrength_), static_cast<QWidget*>(rateList_)}) {
    w->setEnabled(s.started && !quitting_);
  }
  Quietly(trayMic_, [&](QAction* a) { a->setChecked(s.micOn); });
  trayMic_->setEnabled(s.started && !quitting_);
  {
    const QSignalBlocker blocker(deviceList_);
    if (deviceList_->count() != s.devices.size()) {
      deviceList_->clear();
      deviceList_->addItems(s.devices);
    }
    deviceList_->setCurrentIndex(s.device);
    // The processor alone leaves nothing to choose.
    deviceList_->setEnabled(s.started && s.devices.size() > 1);
  }
  const QString notReported = tr("not reported");
  pacing_->setText(s.pacing.isEmpty() ? notReported : s.pacing);
  micDelay_->setText(s.micDelay.isEmpty() ? notReported : s.micDelay);
  speakerDelay_->setText(s.speakerDelay.isEmpty() ? notReported : s.speakerDelay);
  // The bar counts whole seconds, so 12.7 is shown as 12; without a recording it returns to 0.
  recordProgress_->setValue(s.recording ? static_cast<int>(s.recordingElapsed) : 0);
  // Recording and replay exclude each other: either one disables both Record and Play. Cancel is
  // enabled only during a recording, Pause only during a replay.
  record_->setEnabled(s.started && !s.recording && !s.replaying);
  cancel_->setEnabled(s.recording);
  play_->setEnabled(s.started && !s.recording && !s.replaying && s.sampleSeconds > 0.0f);
  pause_->setEnabled(s.replaying);
  sampleLength_->setText(s.sampleSeconds > 0.0f
                             ? tr("Last recording: %1 s").arg(static_cast<double>(s.sampleSeconds), 0, 'f', 1)
                             : tr("No recording yet"));
  showStatus();
}

void PanelWindow::onLevels(const PathLevels& levels) {
  // Kept because the status text depends on the levels as well as the state, and onState()
  // rebuilds it between two level reports.
  levels_ = levels;
  const struct {
    LevelBar* bar;
    MeterId id;
  } bars[] = {{micLevel_, MeterId::kMicrophone},
              {virtualMicLevel_, MeterId::kVirtualMicrophone},
              {applicationsLevel_, MeterId::kApplications},
              {speakersLevel_, MeterId::kSpeakers}};
  for (const auto& b : bars) b.bar->setLevel(levels[b.id].measured, levels[b.id].peakDb);
  showStatus();
}

void PanelWindow::showStatus() {
  const QString text = StatusText(state_, levels_, quitting_);
  // Called with every level report, so the label is touched only when the words change. Setting it
  // again would drop a selection the person is making to copy the text.
  if (status_->text() != text) status_->setText(text);
  if (tray_ != nullptr) tray_->setToolTip(text);
}
