// silpanel: the desktop control panel of the noise suppression library.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "LibraryLog.h"
#include "PanelWindow.h"
#include "SignalPipe.h"

namespace {

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: silpanel [--tray] [--log FILE] [Qt options]\n"
               "  --tray      start in the tray (the window opens from its icon)\n"
               "  --log FILE  where the library's own output goes (default: %s);\n"
               "              the window's Details show it\n"
               "Quit from the window or the tray, or send SIGTERM: the processing is shut down and\n"
               "no virtual device is left behind. Closing the window keeps it running in the tray.\n",
               DefaultLogPath("silpanel").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // The library's lines reach the log as they are printed.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  bool inTray = false;
  std::string logPath = DefaultLogPath("silpanel");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--tray") == 0) inTray = true;
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) logPath = argv[++i];
  }
  LibraryLog log(logPath);
  if (!log.ok()) std::fprintf(stderr, "silpanel: %s; the library's output stays here\n", log.error().c_str());

  QApplication app(argc, argv);
  app.setApplicationName("silpanel");
  app.setDesktopFileName("silpanel");
  // The tray keeps the panel when its window is closed.
  app.setQuitOnLastWindowClosed(false);

  PanelWindow window(QString::fromStdString(logPath));
  // exit, not quit: quit asks the windows to close first, and the window
  // refuses while the processing runs (it goes to the tray).
  QObject::connect(&window, &PanelWindow::shutDownFinished, &app, [&app] { app.exit(0); });
  // SIGTERM (a session's logout), SIGINT, SIGHUP: the same shutdown as Quit.
  // The pipe is looked at five times a second.
  SignalPipe signalPipe;
  QTimer signalWatch;
  QObject::connect(&signalWatch, &QTimer::timeout, &window, [&] {
    for (int s = signalPipe.Take(); s != 0; s = signalPipe.Take()) {
      if (IsShutdownSignal(s)) window.quit();
    }
  });
  signalWatch.start(200);
  window.begin(inTray);
  return app.exec();
}
