// silpanel on a real X server (the xcb platform, under Xvfb with trayer as
// the tray host; silpanel_screenshot_test.sh starts both): the window with
// both paths running and audio on every meter, and the tray icon's menu
// opened by a right click on the icon, each written as a picture of the
// whole screen to $SILPANEL_SCREENSHOT_DIR.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <memory>

#include "LevelBar.h"
#include "PanelTestSupport.h"
#include "PanelWindow.h"

using namespace siltest;

namespace {

constexpr int kStartMs = 30000;
constexpr int kRate = 16000;

bool AllMeasured(PanelWindow& w) {
  for (const char* name : {"micLevel", "virtualMicLevel", "applicationsLevel", "speakersLevel"}) {
    const LevelBar* bar = w.findChild<LevelBar*>(name);
    if (bar == nullptr || !bar->measured() || !std::isfinite(bar->peakDb())) return false;
  }
  return true;
}

}  // namespace

class PanelScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void windowAndTrayMenuWithThePathsRunning() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings("SILonnxLib", "silpanel").clear();
    const QString dir = qEnvironmentVariable("SILPANEL_SCREENSHOT_DIR");
    QVERIFY2(!dir.isEmpty(), "SILPANEL_SCREENSHOT_DIR is not set");
    LiveRig rig(ServerKind::PulseAudio);
    QVERIFY2(rig.ready(), rig.why().c_str());
    std::string why;
    const NoisySpeech speech = MakeNoisySpeech(kRate, &why);
    if (speech.noisy.empty()) QSKIP(why.c_str());

    auto window = std::make_unique<PanelWindow>(QString::fromStdString(rig.server().dir() + "/silpanel.log"));
    window->move(40, 60);
    window->begin(false);
    QTRY_VERIFY_WITH_TIMEOUT(window->levels().micUp && window->levels().speakerUp, kStartMs);
    // Speech into the microphone, and the same into the virtual speaker, as
    // a call application would play it.
    const pid_t mic = rig.play(speech.noisy, kRate, rig.micFeed());
    const std::string virtualSpeaker = rig.sinkNamed(kVirtualSpeaker);
    QVERIFY(!virtualSpeaker.empty());
    const pid_t apps = rig.play(speech.noisy, kRate, virtualSpeaker);
    QTRY_VERIFY_WITH_TIMEOUT(AllMeasured(*window), 15000);
    QTest::qWait(1500);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString windowShot = dir + "/silpanel-window.png";
    QVERIFY(screen->grabWindow(0).save(windowShot));
    qInfo() << "the window:" << windowShot << "status:" << window->findChild<QLabel*>("status")->text();

    // The tray: trayer holds the icon; a right click on it opens the menu.
    QVERIFY2(QSystemTrayIcon::isSystemTrayAvailable(), "no tray host on the X server");
    QSystemTrayIcon* tray = window->tray();
    QVERIFY(tray->isVisible());
    QVERIFY(!tray->icon().isNull() && !tray->icon().pixmap(22).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid() && !tray->geometry().isEmpty(), 10000);
    const QPoint at = tray->geometry().center();
    QMenu* menu = window->findChild<QMenu*>("trayMenu");
    QVERIFY(menu != nullptr);
    QCOMPARE(QProcess::execute("xdotool",
                               {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"}),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 5000);
    QStringList texts;
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator())
        texts << a->text() + (a->isCheckable() ? (a->isChecked() ? " [x]" : " [ ]") : "");
    }
    qInfo() << "tray icon at" << tray->geometry() << "menu:" << texts;
    QCOMPARE(texts, QStringList({"Microphone noise suppression [x]", "Show", "Quit"}));
    QTest::qWait(300);
    const QString menuShot = dir + "/silpanel-tray-menu.png";
    QVERIFY(screen->grabWindow(0).save(menuShot));
    qInfo() << "the tray menu:" << menuShot;
    menu->hide();

    // The menu's Quit shuts everything down.
    QSignalSpy done(window.get(), &PanelWindow::shutDownFinished);
    menu->actions().last()->trigger();
    QVERIFY(done.wait(30000));
    window.reset();
    StopProcess(mic);
    StopProcess(apps);
    QCOMPARE(rig.ourModules(), 0);
  }
};

QTEST_MAIN(PanelScreenTest)
#include "silpanel_screen_test.moc"
