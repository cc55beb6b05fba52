#include "WavAudio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/WaveInput.h"

namespace {

using wave::U16;
using wave::U32;

// The tail shared by the KSDATAFORMAT_SUBTYPE GUIDs of PCM and IEEE float;
// the first two bytes are the format tag.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr size_t kExtensibleBytes = 40;  // format chunk with cbSize 22
constexpr size_t kFramesPerPass = 16384;

struct FormatEntry {
  SampleFormat format;
  uint16_t tag;
  unsigned bits;
  const char* name;
  const char* keyword;
};
constexpr FormatEntry kFormats[] = {
    {SampleFormat::kPcm8, wave::kFormatPcm, 8, "8-bit PCM", "pcm8"},
    {SampleFormat::kPcm16, wave::kFormatPcm, 16, "16-bit PCM", "pcm16"},
    {SampleFormat::kPcm24, wave::kFormatPcm, 24, "24-bit PCM", "pcm24"},
    {SampleFormat::kPcm32, wave::kFormatPcm, 32, "32-bit PCM", "pcm32"},
    {SampleFormat::kFloat32, wave::kFormatFloat, 32, "32-bit float", "float"},
};

const FormatEntry& Entry(SampleFormat format) {
  for (const FormatEntry& e : kFormats) {
    if (e.format == format) return e;
  }
  return kFormats[1];
}

struct Header {
  WaveInfo info;
  int64_t dataOffset = 0;
  unsigned bytesPerSample = 0;
};

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

bool Refuse(std::string* reason, const std::string& text) {
  *reason = text;
  return false;
}

// The format chunk's body (at least 16 bytes; 40 for an extensible one).
bool ParseFormat(const unsigned char* fmt, size_t size, Header* h, std::string* reason) {
  uint16_t tag = U16(fmt);
  const uint16_t channels = U16(fmt + 2);
  const uint32_t rate = U32(fmt + 4);
  const uint16_t blockAlign = U16(fmt + 12);
  const uint16_t bits = U16(fmt + 14);
  if (tag == wave::kFormatExtensible) {
    if (size < kExtensibleBytes) return Refuse(reason, "its extensible format chunk is cut short");
    if (std::memcmp(fmt + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) {
      return Refuse(reason, "its extensible format names a sample format other than PCM or float");
    }
    h->info.channelMask = U32(fmt + 20);
    tag = U16(fmt + 24);
  }
  const FormatEntry* found = nullptr;
  for (const FormatEntry& e : kFormats) {
    if (e.tag == tag && e.bits == bits) found = &e;
  }
  if (!found) {
    if (tag == wave::kFormatPcm) return Refuse(reason, std::to_string(bits) + "-bit PCM is not supported");
    if (tag == wave::kFormatFloat)
      return Refuse(reason, std::to_string(bits) + "-bit float is not supported");
    return Refuse(reason, "format tag " + Hex4(tag) + " (a compressed format) is not supported");
  }
  if (channels == 0) return Refuse(reason, "its header gives 0 channels");
  if (rate == 0) return Refuse(reason, "its header gives a sample rate of 0");
  h->bytesPerSample = found->bits / 8;
  if (blockAlign != channels * h->bytesPerSample) {
    return Refuse(reason, "its block alignment of " + std::to_string(blockAlign) + " bytes does not fit " +
                              std::to_string(channels) + " channels of " + found->name);
  }
  h->info.format = found->format;
  h->info.channels = channels;
  h->info.rate = rate;
  return true;
}

// RIFF, WAVE, then chunks (each body padded to an even length) up to "data".
bool ParseHeader(wave::Input& in, Header* h, std::string* reason) {
  unsigned char riff[12];
  if (!in.Read(riff, sizeof riff) || !wave::IsId(riff, "RIFF") || !wave::IsId(riff + 8, "WAVE")) {
    return Refuse(reason, "not a WAV file (no RIFF WAVE header)");
  }
  bool haveFormat = false;
  for (;;) {
    unsigned char head[8];
    if (!in.Read(head, sizeof head)) {
      return Refuse(reason, haveFormat ? "truncated: it ends before its data chunk"
                                       : "truncated: it ends before its format chunk");
    }
    const uint32_t size = U32(head + 4);
    if (wave::IsId(head, "fmt ")) {
      if (size < wave::kFormatBytes) return Refuse(reason, "its format chunk is too short");
      unsigned char fmt[kExtensibleBytes] = {};
      const size_t take = size < kExtensibleBytes ? size : kExtensibleBytes;
      if (!in.Read(fmt, take)) return Refuse(reason, "truncated: it ends inside its format chunk");
      if (!ParseFormat(fmt, take, h, reason)) return false;
      haveFormat = true;
      if (!in.Skip(static_cast<int64_t>(size - take))) {
        return Refuse(reason, "truncated: it ends inside its format chunk");
      }
      if ((size & 1) && !in.Skip(1)) return Refuse(reason, "truncated: it ends before its data chunk");
    } else if (wave::IsId(head, "data")) {
      if (!haveFormat) return Refuse(reason, "its data chunk comes before the format chunk");
      const int64_t left = in.length() - in.position();
      if (static_cast<int64_t>(size) > left) {
        return Refuse(reason, "truncated: the data chunk declares " + std::to_string(size) +
                                  " bytes, the file holds " + std::to_string(left));
      }
      h->dataOffset = in.position();
      h->info.frames = size / (static_cast<uint64_t>(h->info.channels) * h->bytesPerSample);
      return true;
    } else {
      if (!in.Skip(size)) return Refuse(reason, "truncated: it ends inside a chunk");
      if ((size & 1) && !in.Skip(1)) return Refuse(reason, "truncated: it ends before its data chunk");
    }
  }
}

bool OpenAndParse(const std::string& path, wave::FileCloser* closer, Header* h, std::string* reason) {
  closer->file = std::fopen(path.c_str(), "rb");
  if (!closer->file) return Refuse(reason, std::string("cannot open it: ") + std::strerror(errno));
  wave::Input in(closer->file);
  return ParseHeader(in, h, reason);
}

inline float Decode(const unsigned char* p, SampleFormat format) {
  switch (format) {
    case SampleFormat::kPcm8:
      return (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    case SampleFormat::kPcm16:
      return static_cast<int16_t>(U16(p)) * (1.0f / 32768.0f);
    case SampleFormat::kPcm24: {
      // Sign-extended from the top byte.
      const int32_t v =
          static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                               static_cast<uint32_t>(p[2]) << 24) >>
          8;
      return static_cast<float>(v * (1.0 / 8388608.0));
    }
    case SampleFormat::kPcm32:
      return static_cast<float>(static_cast<int32_t>(U32(p)) * (1.0 / 2147483648.0));
    case SampleFormat::kFloat32: {
      const uint32_t raw = U32(p);
      float value;
      std::memcpy(&value, &raw, sizeof value);
      return value;
    }
  }
  return 0.0f;
}

// n samples `stride` bytes apart; the format fixed for the whole loop.
template <SampleFormat F>
void DecodeAs(const unsigned char* p, size_t stride, size_t n, float* out) {
  for (size_t i = 0; i < n; ++i) out[i] = Decode(p + i * stride, F);
}

void DecodeColumn(const unsigned char* p, size_t stride, size_t n, SampleFormat format, float* out) {
  switch (format) {
    case SampleFormat::kPcm8:
      return DecodeAs<SampleFormat::kPcm8>(p, stride, n, out);
    case SampleFormat::kPcm16:
      return DecodeAs<SampleFormat::kPcm16>(p, stride, n, out);
    case SampleFormat::kPcm24:
      return DecodeAs<SampleFormat::kPcm24>(p, stride, n, out);
    case SampleFormat::kPcm32:
      return DecodeAs<SampleFormat::kPcm32>(p, stride, n, out);
    case SampleFormat::kFloat32:
      return DecodeAs<SampleFormat::kFloat32>(p, stride, n, out);
  }
}

// Rounds x * 2^(bits-1) into the format's range; counts a clamp.
int64_t Quantise(float x, unsigned bits, size_t* clipped) {
  const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
  const double top = scale - 1.0;
  double v = std::nearbyint(static_cast<double>(x) * scale);
  if (std::isnan(v)) v = 0.0;
  if (v > top || v < -scale) {
    ++*clipped;
    v = v > top ? top : -scale;
  }
  return static_cast<int64_t>(v);
}

void Encode(float x, SampleFormat format, unsigned char* out, size_t* clipped) {
  switch (format) {
    case SampleFormat::kPcm8:
      out[0] = static_cast<unsigned char>(Quantise(x, 8, clipped) + 128);
      break;
    case SampleFormat::kPcm16:
      wave::PutU16(out, static_cast<uint32_t>(Quantise(x, 16, clipped)));
      break;
    case SampleFormat::kPcm24: {
      const uint32_t v = static_cast<uint32_t>(Quantise(x, 24, clipped));
      out[0] = static_cast<unsigned char>(v);
      out[1] = static_cast<unsigned char>(v >> 8);
      out[2] = static_cast<unsigned char>(v >> 16);
      break;
    }
    case SampleFormat::kPcm32:
      wave::PutU32(out, static_cast<uint32_t>(Quantise(x, 32, clipped)));
      break;
    case SampleFormat::kFloat32: {
      if (std::isnan(x)) x = 0.0f;  // stored as silence, never as a NaN a player may choke on
      uint32_t raw;
      std::memcpy(&raw, &x, sizeof raw);
      wave::PutU32(out, raw);
      break;
    }
  }
}

}  // namespace

const char* const kSampleFormatKeywords = "pcm8, pcm16, pcm24, pcm32 or float";

const char* SampleFormatName(SampleFormat format) { return Entry(format).name; }

bool SampleFormatFromKeyword(const std::string& keyword, SampleFormat* format) {
  for (const FormatEntry& e : kFormats) {
    if (keyword == e.keyword) {
      *format = e.format;
      return true;
    }
  }
  return false;
}

bool ReadWaveInfo(const std::string& path, WaveInfo* info, std::string* reason) {
  wave::FileCloser closer{nullptr};
  Header h;
  if (!OpenAndParse(path, &closer, &h, reason)) return false;
  *info = h.info;
  return true;
}

bool ReadWaveAudio(const std::string& path, WaveInfo* info, std::vector<std::vector<float>>* channels,
                   std::string* reason) {
  wave::FileCloser closer{nullptr};
  Header h;
  if (!OpenAndParse(path, &closer, &h, reason)) return false;
  const size_t frames = static_cast<size_t>(h.info.frames);
  const size_t count = h.info.channels;
  const size_t frameBytes = count * h.bytesPerSample;
  // Bounded by the data chunk, which the header check bounded by the file.
  channels->assign(count, std::vector<float>(frames));
  std::vector<unsigned char> bytes(std::min(frames, kFramesPerPass) * frameBytes);
  if (std::fseek(closer.file, static_cast<long>(h.dataOffset), SEEK_SET) != 0) {
    return Refuse(reason, std::string("cannot read it: ") + std::strerror(errno));
  }
  for (size_t at = 0; at < frames; at += kFramesPerPass) {
    const size_t n = std::min(kFramesPerPass, frames - at);
    if (std::fread(bytes.data(), frameBytes, n, closer.file) != n) {
      return Refuse(reason, "truncated: reading its samples failed");
    }
    for (size_t c = 0; c < count; ++c) {
      DecodeColumn(&bytes[c * h.bytesPerSample], frameBytes, n, h.info.format, &(*channels)[c][at]);
    }
  }
  *info = h.info;
  return true;
}

bool WriteWaveAudio(const std::string& path, uint32_t rate, SampleFormat format, uint32_t channelMask,
                    const std::vector<std::vector<float>>& channels, std::string* reason, size_t* clipped) {
  size_t clips = 0;
  const FormatEntry& e = Entry(format);
  const size_t count = channels.size();
  const size_t frames = count ? channels[0].size() : 0;
  const size_t bytesPerSample = e.bits / 8;
  const size_t frameBytes = count * bytesPerSample;
  if (count == 0 || count > 0xFFFF) return Refuse(reason, "no channels to write");
  for (const auto& c : channels) {
    if (c.size() != frames) return Refuse(reason, "channels of unequal length");
  }
  // Extensible for more than two channels or integers of more than 16 bits;
  // float adds the size of its (empty) extension and a "fact" chunk with
  // the frame count, as non-PCM formats must.
  const bool isFloat = e.tag == wave::kFormatFloat;
  const bool extensible = count > 2 || (!isFloat && e.bits > 16);
  const size_t formatBytes = extensible ? kExtensibleBytes
                             : isFloat  ? wave::kFormatBytes + 2
                                        : wave::kFormatBytes;
  const size_t factBytes = isFloat ? 12 : 0;
  const uint64_t dataBytes = static_cast<uint64_t>(frames) * frameBytes;
  std::vector<unsigned char> header(20 + formatBytes + factBytes + 8, 0);
  // Sizes in 32-bit fields: the data and the RIFF size must fit.
  if (dataBytes + header.size() > 0xFFFFFFFFull) return Refuse(reason, "too long for a WAV file (4 GiB)");

  unsigned char* p = header.data();
  std::memcpy(p, "RIFF", 4);
  wave::PutU32(p + 4, static_cast<uint32_t>(header.size() - 8 + dataBytes));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  wave::PutU32(p + 16, static_cast<uint32_t>(formatBytes));
  unsigned char* fmt = p + 20;
  wave::PutU16(fmt, extensible ? wave::kFormatExtensible : e.tag);
  wave::PutU16(fmt + 2, static_cast<uint32_t>(count));
  wave::PutU32(fmt + 4, rate);
  wave::PutU32(fmt + 8, static_cast<uint32_t>(rate * frameBytes));
  wave::PutU16(fmt + 12, static_cast<uint32_t>(frameBytes));
  wave::PutU16(fmt + 14, e.bits);
  if (extensible) {
    wave::PutU16(fmt + 16, 22);      // cbSize
    wave::PutU16(fmt + 18, e.bits);  // valid bits
    wave::PutU32(fmt + 20, channelMask);
    wave::PutU16(fmt + 24, e.tag);
    std::memcpy(fmt + 26, kSubFormatTail, sizeof kSubFormatTail);
  }  // a plain float chunk's cbSize stays 0
  unsigned char* next = fmt + formatBytes;
  if (isFloat) {
    std::memcpy(next, "fact", 4);
    wave::PutU32(next + 4, 4);
    wave::PutU32(next + 8, static_cast<uint32_t>(frames));
    next += factBytes;
  }
  std::memcpy(next, "data", 4);
  wave::PutU32(next + 4, static_cast<uint32_t>(dataBytes));

  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Refuse(reason, std::string("cannot create it: ") + std::strerror(errno));
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  std::vector<unsigned char> bytes(std::min(frames, kFramesPerPass) * frameBytes);
  for (size_t at = 0; ok && at < frames; at += kFramesPerPass) {
    const size_t n = std::min(kFramesPerPass, frames - at);
    for (size_t i = 0; i < n; ++i) {
      for (size_t c = 0; c < count; ++c)
        Encode(channels[c][at + i], format, &bytes[(i * count + c) * bytesPerSample], &clips);
    }
    ok = std::fwrite(bytes.data(), frameBytes, n, file) == n;
  }
  const int writeErrno = errno;
  if (std::fclose(file) != 0 && ok) ok = false;
  if (!ok) {
    const int why = writeErrno ? writeErrno : errno;
    return Refuse(reason,
                  std::string("writing it failed") + (why ? std::string(": ") + std::strerror(why) : ""));
  }
  if (clipped) *clipped = clips;
  return true;
}
