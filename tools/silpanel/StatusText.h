// The window's status line in plain words: starting, running with each
// path's state, a path down and why, the library disabled on this machine
// and why, already running elsewhere, no audio server, shutting down; then
// the notes (a remembered endpoint that is gone, a refused request).
#pragma once

#include <QString>

#include "PanelState.h"
#include "PathMeters.h"

QString StatusText(const PanelState& state, const PathLevels& levels, bool shuttingDown);
