// The engine's sampleMode: what the test sample is doing. Set by the sample
// exports; the threads return it to none at the end of a recording or replay.
#pragma once

constexpr int kSampleNone = 0;
constexpr int kSampleRecording = 1;
constexpr int kSampleReplay = 2;
