// How late a path is, measured from outside as a person would hear it: a
// click train played into the path's input (the test microphone, or the
// virtual speaker as an application plays into it), recorded where the path
// takes it and where it gives it (the virtual microphone, or the test
// speakers' monitor) by one timed recorder, the delay between the two
// recordings found by cross-correlation and their starts' difference.
#pragma once

#include <string>

#include "LiveRig.h"

namespace siltest {

enum class Path { Microphone = 0, Speaker = 1 };

// The path (started, its endpoint selected) measured for clickSeconds: its
// delay in milliseconds, or a negative number when a recording failed.
double MeasurePathDelayMs(LiveRig& rig, Path path, int rate, int clickSeconds = 6);

struct PathDelays {
  std::string why;  // empty when both were measured
  bool lowLatency = false;
  double ms[2] = {-1.0, -1.0};           // by Path, measured
  float reportedMs[2] = {-1.0f, -1.0f};  // by Path, as GetAudioPathLatency says
};

// Starts the processing with the rig's configuration on its test microphone
// and speakers at rate, the models at strength 0 (they pass their input
// through with their own delay: the clicks stay sharp), measures both paths
// and shuts the processing down.
PathDelays MeasureBothPaths(LiveRig& rig, int rate);

// "microphone path delay on PulseAudio at 16000 Hz (low-latency pacing):
// 45.1 ms (test microphone to virtual microphone), the library reports
// 49.7 ms", one line per path.
void PrintPathDelays(const PathDelays& d, ServerKind kind, int rate);

}  // namespace siltest
