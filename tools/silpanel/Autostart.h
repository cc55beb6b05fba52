// "Start at login": the XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/silpanel.desktop) that starts the panel in the
// tray when the person logs in.
#pragma once

#include <QString>

QString AutostartFile();
bool AutostartEnabled();
// Writes the entry for program (an absolute path), or removes it. false
// with *error when the file could not be written or removed.
bool SetAutostart(bool enabled, const QString& program, QString* error);
// program quoted for a desktop entry's Exec key.
QString DesktopExecQuoted(const QString& program);
