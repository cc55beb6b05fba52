// RIFF WAVE files: the reader spreads a PCM or float file into one float
// buffer per channel and prints what it found (standard output); the writer
// stores a mono float signal as 8-, 16- or 32-bit samples behind a 44-byte
// header. Paths are narrow strings. Neither function is for real-time threads.
#pragma once

#include <cstdint>

// Reads path. All outputs are cleared first (pointers set to null). On success
// the caller owns rawData (the data chunk's bytes as stored, channels x frames
// x bytes per sample; bytes the file did not supply are 0) and channelBuffers
// (channels pointers, each to frameCount + 1 floats, the last one 0.0); free
// them with ReleaseWaveData. 8-bit samples decode as (byte - 128) / 256,
// 16-bit as value / 32768, 32-bit as the bits of an IEEE float whatever the
// format tag; other sizes of 8 bits or more leave the buffers 0.0.
//
// Returns false, with a line on standard output, for a file that cannot be
// opened, does not start with "RIFF", ends before its "WAVE", "fmt " or
// "data" chunk, has 0 channels, or declares a data chunk larger than the file
// itself. A sample size under 8 bits also fails ("broken file", after the
// facts are printed) before anything is allocated. Every allocation is thus
// bounded by the file's length (floats: 4 bytes per sample of at least one
// byte, plus one per channel).
bool ReadWaveFile(const char* path, uint32_t* sampleRate, uint16_t* bitsPerSample, uint16_t* channels,
                  uint32_t* frameCount, uint8_t** rawData, float*** channelBuffers);

// Frees what ReadWaveFile handed out (either pointer may be null).
void ReleaseWaveData(uint16_t channels, uint8_t* rawData, float** channelBuffers);

// Writes sampleCount mono samples (clamped to [-1, 1]) as 8-bit unsigned,
// 16-bit signed or 32-bit float; for any other size only the header is
// written. Failures are silent: callers learn nothing of the outcome.
void WriteWaveFile(const char* path, uint32_t sampleRate, int32_t bitsPerSample, int32_t sampleCount,
                   const float* samples);

// The same file, written privately for a recording in the user's folder: a
// new file of mode 0600 is made beside path by exclusive creation, filled and
// then renamed over path, so that whatever had the name before (a symbolic
// link included) is replaced, never followed or written through, and a
// failure leaves path as it was and no partial file. Returns whether the file
// was written.
bool WritePrivateWaveFile(const char* path, uint32_t sampleRate, int32_t bitsPerSample, int32_t sampleCount,
                          const float* samples);
