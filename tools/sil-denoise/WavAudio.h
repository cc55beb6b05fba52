// WAV files as the offline tool reads and writes them: PCM of 8, 16, 24 or
// 32 bits and 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE, any channel
// count, each channel decoded into floats of [-1, 1).
//
// Integer samples scale by 2^(bits-1) both ways (16-bit: v / 32768 and back
// with rounding), so a file read and written unchanged keeps its bits. The
// reader refuses, with a reason, anything it will not read whole: not RIFF
// WAVE, a header cut short, a data chunk longer than the file, a format it
// has no decoding for, inconsistent sizes. Nothing is allocated before the
// header is known to be sound, and no more than the file's data can back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class SampleFormat { kPcm8, kPcm16, kPcm24, kPcm32, kFloat32 };

// "16-bit PCM", "32-bit float", ...
const char* SampleFormatName(SampleFormat format);
// The --out-format keywords: pcm8, pcm16, pcm24, pcm32, float.
bool SampleFormatFromKeyword(const std::string& keyword, SampleFormat* format);
extern const char* const kSampleFormatKeywords;  // "pcm8, pcm16, pcm24, pcm32 or float"

struct WaveInfo {
  uint32_t rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::kPcm16;
  uint32_t channelMask = 0;  // speaker positions of an extensible header, else 0
  uint64_t frames = 0;
  double seconds() const { return rate ? static_cast<double>(frames) / rate : 0.0; }
};

// The header alone; false with *reason.
bool ReadWaveInfo(const std::string& path, WaveInfo* info, std::string* reason);

// The whole file: (*channels)[c][i] is sample i of channel c.
bool ReadWaveAudio(const std::string& path, WaveInfo* info, std::vector<std::vector<float>>* channels,
                   std::string* reason);

// Writes channels (all of one length) at rate in format; the channel mask is
// kept for extensible headers, which are written for more than two channels
// or integers of more than 16 bits. Integer formats clamp; *clipped (when given) counts
// the samples that were outside the format's range. False with *reason.
bool WriteWaveAudio(const std::string& path, uint32_t rate, SampleFormat format, uint32_t channelMask,
                    const std::vector<std::vector<float>>& channels, std::string* reason,
                    size_t* clipped = nullptr);
