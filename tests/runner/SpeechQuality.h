// Speech quality measures for suppression tests: test speech made with
// espeak-ng (resampled with sox), seeded noise, mixing at a given SNR, and
// SI-SDR after aligning a processed signal's delay.
#pragma once

#include <string>
#include <vector>

// Synthesised speech at `rate` samples per second, mono, peak about 0.5.
// Empty when espeak-ng or sox is missing or fails; then *why says which.
std::vector<float> MakeTestSpeech(int rate, std::string* why);
// The same with an espeak-ng voice ("nl+m4") and text of the caller's.
std::vector<float> SpeakWith(const std::string& voice, const std::string& text, int rate, std::string* why);
// Any sound file sox reads, mixed to mono at `rate`; empty (and *why) when it
// cannot be read.
std::vector<float> ReadSound(const std::string& path, int rate, std::string* why);

// Mains hum: `fundamentalHz` and its harmonics up to 4 kHz, each 1/h of the
// fundamental, at seeded phases.
std::vector<float> Hum(size_t samples, int rate, double fundamentalHz, unsigned seed);
// `clip` repeated from its start until `samples`.
std::vector<float> Looped(const std::vector<float>& clip, size_t samples);

std::vector<float> WhiteNoise(size_t samples, unsigned seed);
// 1/f noise (Paul Kellet's filter over seeded white noise).
std::vector<float> PinkNoise(size_t samples, unsigned seed);

// speech + noise scaled so that the speech-to-noise power ratio is snrDb.
std::vector<float> MixAtSnr(const std::vector<float>& speech, const std::vector<float>& noise, double snrDb);

// Scale-invariant signal-to-distortion ratio of estimate against reference
// (same length), in dB.
double SiSdr(const std::vector<float>& reference, const std::vector<float>& estimate);

// The lag in [0, maxLag] at which `delayed` best matches `reference`
// (largest cross-correlation).
size_t FindDelay(const std::vector<float>& reference, const std::vector<float>& delayed, size_t maxLag);

// SI-SDR of `processed` against `reference` after removing its delay (found
// within maxLag); both compared over the overlapping part.
double AlignedSiSdr(const std::vector<float>& reference, const std::vector<float>& processed, size_t maxLag,
                    size_t* delay = nullptr);
