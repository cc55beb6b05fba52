// silpanel on the offscreen platform, driving the real library on a private
// PulseAudio server with shared memory on (as desktops run it): the lists,
// the microphone path switched on and carrying denoised audio into the
// virtual microphone with its meter moving, the strength and echo switch read
// back through the exports, the test sample recorded, cancelled, played and
// paused, Quit leaving no module of ours, a remembered endpoint that is gone,
// and no audio server at all.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "Alignment.h"
#include "Choices.h"
#include "LevelBar.h"
#include "PanelTestSupport.h"
#include "PanelWindow.h"
#include "SampleFile.h"

using namespace siltest;

namespace {

constexpr int kStartMs = 30000;
constexpr int kShutdownMs = 30000;
constexpr int kRate = 16000;

}  // namespace

class PanelLiveTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<LiveRig> rig_;
  std::unique_ptr<PanelWindow> window_;
  QString logPath_;

  template <typename T>
  T* child(const char* name) {
    T* w = window_->findChild<T*>(name);
    if (w == nullptr) qFatal("no widget %s", name);
    return w;
  }

  void open() {
    window_ = std::make_unique<PanelWindow>(logPath_);
    window_->begin(false);
  }

  // Quit as the tray's Quit does; false when it did not finish in time.
  bool quit() {
    QSignalSpy done(window_.get(), &PanelWindow::shutDownFinished);
    window_->quit();
    const bool finished = done.count() > 0 || done.wait(kShutdownMs);
    window_.reset();
    return finished;
  }

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);  // the settings live in a test folder
    const char* server = std::getenv("SILPANEL_TEST_SERVER");
    const bool pipewire = server != nullptr && std::string(server) == "pipewire";
    rig_ = std::make_unique<LiveRig>(pipewire ? ServerKind::PipeWire : ServerKind::PulseAudio);
    qInfo("on %s", ServerKindName(rig_->server().kind()));
    QVERIFY2(rig_->ready(), rig_->why().c_str());
    logPath_ = QString::fromStdString(rig_->server().dir() + "/silpanel.log");
  }

  void init() { QSettings("SILonnxLib", "silpanel").clear(); }

  void cleanup() {
    if (window_ != nullptr) QVERIFY(quit());
  }

  void listsShowTheTestEndpointsWithTheDefaultMarked() {
    open();
    QTRY_VERIFY_WITH_TIMEOUT(window_->state().started, kStartMs);
    const auto inputs = Items(child<QComboBox>("inputList"));
    const auto outputs = Items(child<QComboBox>("outputList"));
    qInfo() << "inputs" << QStringList(inputs.begin(), inputs.end()) << "outputs"
            << QStringList(outputs.begin(), outputs.end());
    QCOMPARE(inputs.front(), QString("System default"));
    QCOMPARE(outputs.front(), QString("System default"));
    QVERIFY(std::count(inputs.begin(), inputs.end(), QString(kTestMicName) + " (default)") == 1);
    QVERIFY(std::count(outputs.begin(), outputs.end(), QString(kTestSpeakersName) + " (default)") == 1);
    for (const QString& o : outputs) QVERIFY2(!o.contains("Orvane Virtual Speaker"), qPrintable(o));
    QCOMPARE(child<QComboBox>("inputList")->currentIndex(), 0);
  }

  void microphonePathCarriesTheDenoisedInput() {
    std::string why;
    const NoisySpeech speech = MakeNoisySpeech(kRate, &why);
    if (speech.noisy.empty()) QSKIP(why.c_str());
    open();
    QTRY_VERIFY_WITH_TIMEOUT(window_->state().started, kStartMs);
    QVERIFY(child<QCheckBox>("micSwitch")->isChecked());
    // The echo canceller's DC filter costs a clean signal 1-2 dB of SI-SDR
    // (the echo tests judge it); the suppression is judged without it.
    child<QCheckBox>("aecSwitch")->setChecked(false);
    // The path on makes the virtual microphone appear.
    QTRY_VERIFY_WITH_TIMEOUT(!rig_->sourceNamed(kVirtualMicrophone).empty(), kStartMs);
    const std::string vmic = rig_->sourceNamed(kVirtualMicrophone);
    QTRY_VERIFY_WITH_TIMEOUT(window_->levels().micUp, kStartMs);
    // Give the path's runner time to come up before the speech begins.
    QTest::qWait(1500);

    const pid_t outRecorder = rig_->record(vmic, kRate, "vmic");
    const pid_t inRecorder = rig_->record(rig_->mic(), kRate, "mic");
    QTest::qWait(300);
    const pid_t player = rig_->play(speech.noisy, kRate, rig_->micFeed());
    float lowest = 0.0f, highest = -200.0f;
    int measured = 0;
    QElapsedTimer played;
    played.start();
    const qint64 lengthMs = static_cast<qint64>(speech.noisy.size()) * 1000 / kRate;
    while (played.elapsed() < lengthMs + 500) {
      QTest::qWait(100);
      const LevelBar* bar = child<LevelBar>("virtualMicLevel");
      if (!bar->measured() || !std::isfinite(bar->peakDb())) continue;
      ++measured;
      lowest = std::min(lowest, bar->peakDb());
      highest = std::max(highest, bar->peakDb());
    }
    QVERIFY(rig_->waitPlayed(player, 10000));
    QTest::qWait(800);
    const std::vector<float> out = rig_->stopRecording(outRecorder, "vmic");
    const std::vector<float> in = rig_->stopRecording(inRecorder, "mic");

    const size_t second = kRate, end = speech.clean.size() - second;
    const SegmentedSiSdr given = SegmentedSiSdrDb(speech.clean, in, 2 * second, second, end, 2 * second);
    const SegmentedSiSdr cleaned = SegmentedSiSdrDb(speech.clean, out, 2 * second, second, end, 2 * second);
    qInfo(
        "[ figures ] virtual microphone meter: %d readings from %.1f to %.1f dB; SI-SDR (medians of 2 s "
        "stretches) of the microphone %.2f dB, of the virtual microphone %.2f dB: gain %.2f dB",
        measured, lowest, highest, given.medianDb, cleaned.medianDb, cleaned.medianDb - given.medianDb);
    QVERIFY2(measured > 10, "the virtual microphone's meter did not read");
    QVERIFY2(highest > -30.0f && highest - lowest > 10.0f, "the virtual microphone's meter did not move");
    QVERIFY2(cleaned.medianDb - given.medianDb > 3.0,
             "the virtual microphone did not get the denoised input");
    // The settings name the shipped pacing and the path's delay.
    QCOMPARE(child<QLabel>("pacing")->text(), QString("low latency"));
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("micDelay")->text().endsWith(" ms"), 5000);
    qInfo("[ figures ] pacing %s, microphone delay shown %s", qPrintable(child<QLabel>("pacing")->text()),
          qPrintable(child<QLabel>("micDelay")->text()));
  }

  // The test sample from the window: a recording cancelled leaves no sample,
  // one let run shows its progress and its length, and playing it from a
  // start second sends it through the speaker path to the speakers until
  // Pause.
  void testSampleRecordsPlaysAndPauses() {
    std::string why;
    const NoisySpeech speech = MakeNoisySpeech(kRate, &why);
    if (speech.noisy.empty()) QSKIP(why.c_str());
    std::remove(SamplePath().c_str());
    open();
    QTRY_VERIFY_WITH_TIMEOUT(window_->state().started && window_->levels().micUp, kStartMs);
    QPushButton* record = child<QPushButton>("recordButton");
    QTRY_VERIFY_WITH_TIMEOUT(record->isEnabled(), kStartMs);
    QVERIFY(!child<QPushButton>("playButton")->isEnabled());  // nothing recorded yet

    record->click();
    QTRY_VERIFY_WITH_TIMEOUT(window_->state().recording, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(child<QProgressBar>("recordProgress")->value() >= 1, 5000);
    child<QPushButton>("cancelButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().recording, 5000);
    QTest::qWait(1000);
    QVERIFY2(!std::filesystem::exists(SamplePath()), "a cancelled recording left a sample");

    // Speech into the microphone, over and over, while the sample records.
    std::vector<float> input;
    while (input.size() < static_cast<size_t>(kRate) * 36)
      input.insert(input.end(), speech.noisy.begin(), speech.noisy.end());
    const pid_t talker = rig_->play(input, kRate, rig_->micFeed());
    QElapsedTimer t;
    t.start();
    record->click();
    QTRY_VERIFY_WITH_TIMEOUT(window_->state().recording, 5000);
    int progress = 0;
    while (window_->state().recording && t.elapsed() < kSampleWaitSeconds * 1000) {
      QTest::qWait(200);
      progress = std::max(progress, child<QProgressBar>("recordProgress")->value());
    }
    StopProcess(talker);
    QTRY_VERIFY_WITH_TIMEOUT(window_->state().sampleSeconds > 0.0f, 5000);
    qInfo("[ figures ] recording: %.1f s until done, progress up to %d s, sample of %.1f s, shown as \"%s\"",
          t.elapsed() / 1000.0, progress, window_->state().sampleSeconds,
          qPrintable(child<QLabel>("sampleLength")->text()));
    QVERIFY(progress >= static_cast<int>(kSampleSeconds) - 2);
    QVERIFY(std::fabs(window_->state().sampleSeconds - kSampleSeconds) < 0.5f);
    QVERIFY(child<QLabel>("sampleLength")->text().contains("30"));

    // Played from 20 s: the speakers carry it, and Pause ends it.
    QTRY_VERIFY_WITH_TIMEOUT(window_->levels().speakerUp, kStartMs);
    const pid_t heard = rig_->record(rig_->speakers() + ".monitor", kRate, "replay");
    child<QDoubleSpinBox>("playFrom")->setValue(20.0);
    QPushButton* play = child<QPushButton>("playButton");
    QTRY_VERIFY_WITH_TIMEOUT(play->isEnabled(), 5000);
    play->click();
    QTRY_VERIFY_WITH_TIMEOUT(window_->state().replaying, 5000);
    QTest::qWait(3000);
    child<QPushButton>("pauseButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->state().replaying, 5000);
    QTest::qWait(500);
    const std::vector<float> played = rig_->stopRecording(heard, "replay");
    const double level = played.empty() ? -200.0 : LevelDb(played, 0, played.size());
    qInfo("[ figures ] replay from 20 s: the speakers' level over %.1f s was %.1f dB",
          played.size() / double(kRate), level);
    QVERIFY2(level > -40.0, "the replay did not reach the speakers");
    // Paused, the speakers fall quiet.
    const pid_t after = rig_->record(rig_->speakers() + ".monitor", kRate, "paused");
    QTest::qWait(1500);
    const std::vector<float> quiet = rig_->stopRecording(after, "paused");
    const double rest = quiet.size() < 1000 ? 0.0 : LevelDb(quiet, 500, quiet.size());
    qInfo("[ figures ] after Pause the speakers' level was %.1f dB", rest);
    QVERIFY2(rest < -60.0, "the replay went on after Pause");
  }

  void strengthAndEchoSwitchReachTheLibrary() {
    open();
    QTRY_VERIFY_WITH_TIMEOUT(window_->state().started, kStartMs);
    const struct {
      int percent;
      bool aec;
    } cases[] = {{40, false}, {100, true}, {0, true}, {75, false}};
    for (const auto& c : cases) {
      child<QSlider>("micStrength")->setValue(c.percent);
      QCheckBox* aec = child<QCheckBox>("aecSwitch");
      if (aec->isChecked() != c.aec) QTest::mouseClick(aec, Qt::LeftButton, {}, QPoint(8, aec->height() / 2));
      QCOMPARE(aec->isChecked(), c.aec);
      float mic = -1.0f, speaker = -1.0f;
      bool on = !c.aec;
      QTRY_VERIFY_WITH_TIMEOUT((OnWorker(window_->worker(),
                                         [&](SilLibrary& lib) {
                                           lib.GetAnsStrength(&mic, &speaker);
                                           lib.GetAECstate(&on);
                                         }),
                                std::lround(mic * 100.0f) == c.percent && on == c.aec),
                               5000);
      qInfo("strength %d %% -> library %.2f; echo cancellation %s -> library %s", c.percent, mic,
            c.aec ? "on" : "off", on ? "on" : "off");
    }
    // Remembered for the next start.
    QCOMPARE(LoadChoices().micStrength, 75);
    QCOMPARE(LoadChoices().aecOn, false);
  }

  void quitLeavesNoModuleOfOurs() {
    open();
    QTRY_VERIFY_WITH_TIMEOUT(window_->levels().micUp && window_->levels().speakerUp, kStartMs);
    QVERIFY(rig_->ourModules() > 0);
    QElapsedTimer t;
    t.start();
    QVERIFY(quit());
    qInfo("[ figures ] Quit took %lld ms; modules of ours left: %d", t.elapsed(), rig_->ourModules());
    QCOMPARE(rig_->ourModules(), 0);
    QVERIFY(rig_->sourceNamed(kVirtualMicrophone).empty());
  }

  void rememberedEndpointThatIsGoneFallsBackToTheDefault() {
    Choices gone;
    gone.inputId = "sil_unplugged_headset";
    gone.inputName = "Old Headset";
    SaveChoices(gone);
    open();
    QTRY_VERIFY_WITH_TIMEOUT(window_->state().started, kStartMs);
    const QString status = child<QLabel>("status")->text();
    qInfo() << "status:" << status;
    QVERIFY(
        status.contains("The microphone \u201cOld Headset\u201d is not there: using the system default."));
    QCOMPARE(child<QComboBox>("inputList")->currentIndex(), 0);
    QCOMPARE(window_->state().inputId, QString::fromStdString(rig_->mic()));
    QTRY_VERIFY_WITH_TIMEOUT(!rig_->sourceNamed(kVirtualMicrophone).empty(), kStartMs);
    // Still remembered: the headset is used again when it comes back.
    QCOMPARE(LoadChoices().inputId, gone.inputId);
  }

  // Last: it takes the server away. The process keeps one connection to the
  // sound server for all its clients, so an address that leads nowhere would
  // not be tried while that connection holds; a server that dies is what a
  // person meets.
  void noAudioServerGivesTheMessageNotAHang() {
    rig_->server().kill();
    QElapsedTimer t;
    t.start();
    open();
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("status")->text().startsWith("No audio server"), 15000);
    qInfo("[ figures ] no audio server: the status line said so after %lld ms: %s", t.elapsed(),
          qPrintable(child<QLabel>("status")->text()));
    // The window kept answering meanwhile: the event loop ran the waits above.
    QVERIFY(quit());
  }
};

QTEST_MAIN(PanelLiveTest)
#include "silpanel_live_test.moc"
