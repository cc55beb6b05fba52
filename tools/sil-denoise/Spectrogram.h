// A before/after spectrogram picture (PNG, drawn and encoded by cairo): the
// input above, the output below, each panel with its title, a time axis in
// seconds and a frequency axis in kHz up to the Nyquist frequency of the
// rate; levels in colour over 80 dB below the louder signal's peak, read on a
// colour bar in dB.
#pragma once

#include <string>
#include <vector>

// before and after at `rate`, titled with beforeName and afterName (file
// names). Written under a temporary name and renamed. False with *error.
bool WriteSpectrogram(const std::string& path, const std::vector<float>& before,
                      const std::vector<float>& after, int rate, const std::string& beforeName,
                      const std::string& afterName, std::string* error);
