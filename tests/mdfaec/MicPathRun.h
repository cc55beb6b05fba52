// Runs a far-end signal and a microphone signal through the canceller as the
// microphone path calls it: aecInit with its rate and hop, then per hop a copy
// of the microphone block as `near` and the block itself as `out`.
#pragma once

#include <vector>

// The processed microphone signal (whole hops; a trailing part is dropped);
// empty when aecInit refuses. The canceller is released afterwards.
std::vector<float> RunAsMicPath(const std::vector<float>& far, const std::vector<float>& mic, int rate,
                                int hop);
