#include "devices/WaveFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "devices/WaveInput.h"

namespace {

using wave::FileCloser;
using wave::IsId;
using wave::kFormatBytes;
using wave::kFormatFloat;
using wave::kFormatPcm;
using wave::PutU16;
using wave::PutU32;
using wave::U16;
using wave::U32;

constexpr size_t kHeaderBytes = 44;

float Decode(const unsigned char* p, uint16_t bits) {
  switch (bits) {
    case 8: return static_cast<float>(static_cast<int>(p[0]) - 128) * 0.00390625f;
    case 16: return static_cast<float>(static_cast<int16_t>(U16(p))) * (1.0f / 32768.0f);
    case 32: {
      const uint32_t raw = U32(p);
      float value;
      std::memcpy(&value, &raw, sizeof value);
      return value;
    }
    default: return 0.0f;
  }
}

bool NotValid(const char* path) {
  std::printf("ReadWaveFile: File %s is not a valid .WAV file!\n", path);
  return false;
}

}  // namespace

void ReleaseWaveData(uint16_t channels, uint8_t* rawData, float** channelBuffers) {
  delete[] rawData;
  if (channelBuffers == nullptr) return;
  for (uint16_t c = 0; c < channels; ++c) delete[] channelBuffers[c];
  delete[] channelBuffers;
}

bool ReadWaveFile(const char* path, uint32_t* sampleRate, uint16_t* bitsPerSample, uint16_t* channels,
                  uint32_t* frameCount, uint8_t** rawData, float*** channelBuffers) {
  if (sampleRate == nullptr || bitsPerSample == nullptr || channels == nullptr || frameCount == nullptr ||
      rawData == nullptr || channelBuffers == nullptr) {
    return false;
  }
  *sampleRate = 0;
  *bitsPerSample = 0;
  *channels = 0;
  *frameCount = 0;
  *rawData = nullptr;
  // Cleared too, so a caller that releases after a failure never frees garbage.
  *channelBuffers = nullptr;
  if (path == nullptr) return false;

  FileCloser closer{std::fopen(path, "rb")};
  if (closer.file == nullptr) {
    std::printf("ReadWaveFile: Can't open %s\n", path);
    return false;
  }
  wave::Input in(closer.file);

  unsigned char riff[8];
  if (!in.Read(riff, sizeof riff) || !IsId(riff, "RIFF")) return NotValid(path);
  if (!in.FindChunk("WAVE") || !in.FindChunk("fmt ")) return NotValid(path);

  uint32_t formatSize = 0;
  unsigned char format[kFormatBytes];
  if (!in.ReadU32(&formatSize) || !in.Read(format, sizeof format)) return NotValid(path);
  // A format chunk shorter than 16 bytes moves back into what was just read.
  if (!in.Skip(static_cast<int64_t>(formatSize) - static_cast<int64_t>(kFormatBytes))) return NotValid(path);
  const uint16_t channelCount = U16(format + 2);
  const uint32_t rate = U32(format + 4);
  const uint16_t bits = U16(format + 14);

  unsigned char head[8];
  if (!in.Read(head, sizeof head)) return NotValid(path);
  while (!IsId(head, "data")) {
    if (!in.Skip(U32(head + 4)) || !in.Read(head, sizeof head)) return NotValid(path);
  }
  const uint32_t dataSize = U32(head + 4);
  // A data chunk may run past the end of a cut recording, but never beyond
  // the whole file's length: that bounds what a lying header can allocate.
  if (channelCount == 0 || static_cast<int64_t>(dataSize) > in.length()) return NotValid(path);

  *sampleRate = rate;
  *bitsPerSample = bits;
  *channels = channelCount;
  const uint32_t frameBits = static_cast<uint32_t>(channelCount) * bits;
  const uint32_t frames =
      frameBits == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(dataSize) * 8u / frameBits);
  *frameCount = frames;

  std::printf("ReadWaveFile: File %s has %d %dbit samples\n", path, static_cast<int>(frames), bits);
  std::printf("ReadWaveFile: recorded at %d samples per second, ", static_cast<int>(rate));
  if (channelCount == 2) {
    std::printf("in Stereo.\n");
  } else {
    std::printf("%d channels.\n", channelCount);
  }
  std::printf("ReadWaveFile: Play duration: %6.2f seconds.\n",
              static_cast<double>(static_cast<float>(frames) / static_cast<float>(rate)));

  // Refused before anything is allocated: with samples under 8 bits the
  // frame count is up to 8 per data byte, and its float buffers would be 32
  // times the file's size.
  const size_t bytesPerSample = bits / 8;
  if (bytesPerSample == 0) {
    std::printf("ReadWaveFile: broken file\n");
    return false;
  }

  float** buffers = new (std::nothrow) float*[channelCount]();
  if (buffers == nullptr) return false;
  for (uint16_t c = 0; c < channelCount; ++c) {
    buffers[c] = new (std::nothrow) float[static_cast<size_t>(frames) + 1]();
    if (buffers[c] == nullptr) {
      ReleaseWaveData(channelCount, nullptr, buffers);
      *channels = 0;
      return false;
    }
  }
  *channelBuffers = buffers;
  const size_t samples = static_cast<size_t>(channelCount) * frames;
  const size_t rawBytes = samples * bytesPerSample;  // never more than dataSize
  uint8_t* raw = new (std::nothrow) uint8_t[rawBytes]();
  if (raw == nullptr) return false;
  *rawData = raw;
  in.ReadAvailable(raw, rawBytes);

  for (uint32_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < channelCount; ++c) {
      const size_t index = static_cast<size_t>(i) * channelCount + c;
      buffers[c][i] = Decode(raw + index * bytesPerSample, bits);
    }
  }
  return true;
}

namespace {

// The 44-byte header and the encoded samples of a mono recording; data stays
// empty for sample sizes other than 8, 16 and 32 bits. False when the samples
// do not fit in memory.
bool EncodeWave(uint32_t sampleRate, int32_t bitsPerSample, int32_t sampleCount, const float* samples,
                unsigned char (&header)[kHeaderBytes], std::vector<unsigned char>* data) {
  const uint32_t bytesPerSample = bitsPerSample > 0 ? static_cast<uint32_t>(bitsPerSample) / 8 : 0;
  uint32_t count = sampleCount > 0 && samples != nullptr ? static_cast<uint32_t>(sampleCount) : 0;
  // The RIFF size (data + 36) must fit its 32-bit field.
  if (bytesPerSample > 0 && count > (0xFFFFFFFFu - 36) / bytesPerSample) count = (0xFFFFFFFFu - 36) / bytesPerSample;
  const uint32_t dataSize = bytesPerSample * count;

  std::memcpy(header, "RIFF", 4);
  PutU32(header + 4, dataSize + 36);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  PutU32(header + 16, kFormatBytes);
  PutU16(header + 20, bitsPerSample == 32 ? kFormatFloat : kFormatPcm);
  PutU16(header + 22, 1);
  PutU32(header + 24, sampleRate);
  PutU32(header + 28, sampleRate * bytesPerSample);
  PutU16(header + 32, bytesPerSample);
  PutU16(header + 34, static_cast<uint32_t>(bitsPerSample));
  std::memcpy(header + 36, "data", 4);
  PutU32(header + 40, dataSize);

  data->clear();
  if (bytesPerSample != 1 && bytesPerSample != 2 && bytesPerSample != 4) return true;
  try {
    data->resize(dataSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    float x = samples[i];
    // NaN would make the integer conversions undefined; it is stored as silence.
    if (std::isnan(x)) x = 0.0f;
    x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    unsigned char* out = data->data() + static_cast<size_t>(i) * bytesPerSample;
    if (bytesPerSample == 1) {
      out[0] = static_cast<unsigned char>(128 + static_cast<int>(std::trunc(static_cast<double>(x) * 127.0)));
    } else if (bytesPerSample == 2) {
      PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(std::trunc(static_cast<double>(x) * 32767.0))));
    } else {
      uint32_t bitsOfX;
      std::memcpy(&bitsOfX, &x, sizeof bitsOfX);
      PutU32(out, bitsOfX);
    }
  }
  return true;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

void WriteWaveFile(const char* path, uint32_t sampleRate, int32_t bitsPerSample, int32_t sampleCount,
                   const float* samples) {
  if (path == nullptr) return;
  unsigned char header[kHeaderBytes];
  std::vector<unsigned char> data;
  const bool encoded = EncodeWave(sampleRate, bitsPerSample, sampleCount, samples, header, &data);
  FileCloser closer{std::fopen(path, "wb")};
  if (closer.file == nullptr) return;
  // Samples that do not fit in memory leave the header alone.
  if (std::fwrite(header, 1, sizeof header, closer.file) != sizeof header || !encoded) return;
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), closer.file);
}

bool WritePrivateWaveFile(const char* path, uint32_t sampleRate, int32_t bitsPerSample, int32_t sampleCount,
                          const float* samples) {
  if (path == nullptr || *path == '\0') return false;
  unsigned char header[kHeaderBytes];
  std::vector<unsigned char> data;
  if (!EncodeWave(sampleRate, bitsPerSample, sampleCount, samples, header, &data)) return false;

  // A new file of our own beside the target, never one that was there.
  const std::string target = path;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = folder + "." + name + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool written = WriteAll(fd, header, sizeof header) && WriteAll(fd, data.data(), data.size());
  written = close(fd) == 0 && written;
  // rename replaces whatever has the name (a link planted there included)
  // without following it.
  if (written && rename(temp.c_str(), path) == 0) return true;
  unlink(temp.c_str());
  return false;
}
