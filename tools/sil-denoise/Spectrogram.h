// A before/after spectrogram picture (PNG): the input above, the output
// below, time to the right, frequency upwards, level in colour over an 80 dB
// range from the louder signal's peak.
#pragma once

#include <string>
#include <vector>

// Whether this build can write PNG files.
bool SpectrogramAvailable();

// false with *error set when the picture cannot be made or written.
bool WriteSpectrogram(const std::string& path, const std::vector<float>& before, const std::vector<float>& after,
                      int rate, std::string* error);
