/*
 * Keeps "start at login" as the presence of one desktop file. SetAutostart writes or removes it
 * and AutostartEnabled looks for it, with no setting stored elsewhere that could disagree.
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

QString AutostartFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         "/autostart/silpanel.desktop";
}

// Only the file's presence counts; its contents are not read.
bool AutostartEnabled() { return QFile::exists(AutostartFile()); }

// The desktop entry specification: an argument with reserved characters is
// double-quoted, with '"', '`', '$' and '\' escaped by a backslash; '%' is
// doubled as the key's field codes require.
QString DesktopExecQuoted(const QString& program) {
  // For example /opt/a$b/50% becomes "/opt/a\$b/50%%", quotes included.
  QString quoted;
  for (const QChar c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  return '"' + quoted + '"';
}

bool SetAutostart(bool enabled, const QString& program, QString* error) {
  const QString path = AutostartFile();
  if (!enabled) {
    // An entry that is already gone counts as success, so switching off twice is no error.
    if (!QFile::exists(path) || QFile::remove(path)) return true;
    *error = "cannot remove " + path;
    return false;
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    *error = "cannot make the folder of " + path;
    return false;
  }
  // QSaveFile writes to a temporary file and replaces the entry at commit, so a failed write
  // leaves an earlier entry as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *error = "cannot write " + path;
    return false;
  }
  const QString entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Noise suppression panel\n"
      "Comment=Starts noise suppression in the tray at login\n"
      "Exec=" +
      DesktopExecQuoted(program) +
      " --tray\n"
      "Icon=silpanel\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  // The result is not tested here because commit fails after a write error.
  file.write(entry.toUtf8());
  if (!file.commit()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}
