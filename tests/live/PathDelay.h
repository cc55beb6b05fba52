// How late a path is, measured from outside as a person would hear it: a
// click train played into the path's input (the test microphone, or the
// virtual speaker as an application plays into it), recorded where the path
// takes it and where it gives it (the virtual microphone, or the test
// speakers' monitor) by one timed recorder, the delay between the two
// recordings found by cross-correlation and their starts' difference.
#pragma once

#include "LiveRig.h"

namespace siltest {

enum class Path { Microphone = 0, Speaker = 1 };

// The path (started, its endpoint selected) measured for clickSeconds: its
// delay in milliseconds, or a negative number when a recording failed.
double MeasurePathDelayMs(LiveRig& rig, Path path, int rate, int clickSeconds = 6);

}  // namespace siltest
