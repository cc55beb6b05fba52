// The offline tool's WAV files: every sample format written and read back
// bit for bit, files laid out as other writers lay them out, the decoded
// values at the ends of each range, clamping, and the refusals with their
// reasons.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "WavAudio.h"
#include "WavBytes.h"

using ::testing::HasSubstr;

namespace {

// Drives the WAV reader and writer through temporary files on disk. The round-trip and clipping
// tests write samples with WriteWaveAudio and read them back, while the layout and refusal tests
// assemble a file byte by byte from chunks, so a mistake shared by writer and reader cannot hide.
// The tables run in loops under SCOPED_TRACE, which puts the case's name in a failure message. A
// format missing from this list gets no round trip, and Bits would take it for 32 bits wide.
constexpr SampleFormat kAllFormats[] = {SampleFormat::kPcm8, SampleFormat::kPcm16, SampleFormat::kPcm24,
                                        SampleFormat::kPcm32, SampleFormat::kFloat32};

// 32-bit PCM and float share the default; Exact cuts both to 24 bits, the precision of a float's
// significand.
int Bits(SampleFormat f) {
  switch (f) {
    case SampleFormat::kPcm8:
      return 8;
    case SampleFormat::kPcm16:
      return 16;
    case SampleFormat::kPcm24:
      return 24;
    default:
      return 32;
  }
}

// Values each format holds exactly, and a float too: whole steps of its
// integer scale (24 bits at most), from -1 to the largest below 1.
std::vector<float> Exact(SampleFormat f, size_t n, int seed) {
  // Without the cap, 32-bit PCM would get steps that a float has to round, and the exact
  // comparison after the round trip would fail.
  const int bits = std::min(Bits(f), 24);
  const double scale = std::ldexp(1.0, bits - 1);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    // The remainder lies in 0 .. 2 * scale - 1, so the step lies in -scale .. scale - 1. For 8
    // bits, scale is 128: with seed 0 and i = 2, 15838 mod 256 is 222, the step is 94 and the
    // value 94 / 128 = 0.734375.
    const double step = std::fmod(static_cast<double>(i) * 7919 + seed * 104729, 2 * scale) - scale;
    v[i] = static_cast<float>(step / scale);
  }
  // Both ends of the range are put in by hand, since the pseudo-random steps need not hit them.
  // This needs n to be at least 2.
  v[0] = -1.0f;
  v[1] = static_cast<float>((scale - 1) / scale);
  return v;
}

TEST(WavAudio, EveryFormatAndLayoutRoundTripsBitForBit) {
  for (SampleFormat format : kAllFormats) {
    for (size_t channels : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << SampleFormatName(format) << ", " << channels << " channels");
      std::vector<std::vector<float>> in;
      // The channel number is the seed, so channels differ and a swap or a wrong interleave shows.
      // 1001 frames make an odd number of data bytes for 8-bit and 24-bit mono.
      for (size_t c = 0; c < channels; ++c) in.push_back(Exact(format, 1001, static_cast<int>(c)));
      TempFile file("roundtrip");
      std::string reason;
      // Starts at a value the writer must overwrite: a count left untouched would fail the check
      // for 0.
      size_t clipped = 99;
      const uint32_t mask = channels == 3 ? 0x7u : 0u;
      ASSERT_TRUE(WriteWaveAudio(file.path(), 44100, format, mask, in, &reason, &clipped)) << reason;
      EXPECT_EQ(clipped, 0u);
      WaveInfo info;
      std::vector<std::vector<float>> out;
      ASSERT_TRUE(ReadWaveAudio(file.path(), &info, &out, &reason)) << reason;
      EXPECT_EQ(info.rate, 44100u);
      EXPECT_EQ(info.channels, channels);
      EXPECT_EQ(info.format, format);
      EXPECT_EQ(info.frames, 1001u);
      // Extensible headers (more than two channels, integers over 16 bits)
      // keep the speaker mask.
      EXPECT_EQ(info.channelMask, mask);
      // Compares floats exactly, with no tolerance, which is sound because Exact yields values
      // that each format can hold.
      EXPECT_EQ(out, in);
      WaveInfo header;
      // Reading the header alone must find the same frame count as reading the samples.
      ASSERT_TRUE(ReadWaveInfo(file.path(), &header, &reason)) << reason;
      EXPECT_EQ(header.frames, info.frames);
    }
  }
}

Bytes Samples32f(std::initializer_list<float> values) {
  Bytes b;
  for (float f : values) {
    uint32_t u;
    // Copies the bit pattern, so the float reaches the file unrounded and without breaking the
    // aliasing rules.
    std::memcpy(&u, &f, sizeof u);
    Put32(b, u);
  }
  return b;
}

Bytes Le24(std::initializer_list<int32_t> values) {
  Bytes b;
  for (int32_t v : values) {
    // Dropping the top byte loses nothing within the 24-bit range, where it just repeats the sign:
    // -8388608 is 0xFF800000 and becomes 00 00 80.
    const uint32_t u = static_cast<uint32_t>(v);
    b.push_back(static_cast<uint8_t>(u));
    b.push_back(static_cast<uint8_t>(u >> 8));
    b.push_back(static_cast<uint8_t>(u >> 16));
  }
  return b;
}

// A format chunk of WAVE_FORMAT_EXTENSIBLE for the given sub-format tag.
Bytes Extensible(uint16_t subTag, uint16_t channels, uint16_t bits, uint32_t mask) {
  // The body grows to 40 bytes: 16 of plain format, 2 for the extension's size, then the 22 it
  // announces, which are 2 for valid bits, 4 for the mask and 16 for the sub-format. The
  // sub-format is the tag followed by the 14 bytes below.
  Bytes b = FormatBody(0xFFFE, channels, 48000, bits, 16);
  Put16(b, 22);
  Put16(b, bits);
  Put32(b, mask);
  Put16(b, subTag);
  for (uint8_t x : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
    b.push_back(x);
  }
  return b;
}

TEST(WavAudio, ReadsOtherWritersLayoutsAndTheEndsOfEachRange) {
  Bytes odd = Chunk("LIST", Bytes(3, 'x'));
  // The chunk declares 3 bytes and the pad is not among them, so a reader that skips just 3 looks
  // for the next chunk one byte early.
  odd.push_back(0);  // the pad byte of an odd-sized chunk
  Bytes pcm8;
  // 8-bit samples are unsigned with 128 as zero: 0 gives -1, and 255 gives 127 / 128.
  for (uint8_t v : {0, 128, 255}) pcm8.push_back(v);
  Bytes pcm16;
  for (int v : {-32768, 0, 32767}) Put16(pcm16, static_cast<uint16_t>(v));
  Bytes pcm32;
  // The largest sample, 2147483647 / 2147483648, has no float of its own and rounds to 1.0, while
  // 1 << 30 is exactly 0.5.
  for (int64_t v : {-2147483648LL, 1LL << 30, 2147483647LL}) Put32(pcm32, static_cast<uint32_t>(v));
  const struct {
    const char* name;
    Bytes file;
    SampleFormat format;
    uint16_t channels;
    // In the stereo case the samples alternate between channels, so channel 0 is the first, third
    // and fifth: -8388608, 4194304 and 8388607. The small values between them belong to channel 1.
    std::vector<float> first;  // channel 0
  } cases[] = {
      {"8-bit",
       Riff({Chunk("fmt ", FormatBody(1, 1, 8000, 8)), Chunk("data", pcm8)}),
       SampleFormat::kPcm8,
       1,
       {-1.0f, 0.0f, 127.0f / 128}},
      {"16-bit after an odd LIST chunk and its pad",
       Riff({Chunk("fmt ", FormatBody(1, 1, 8000, 16)), odd, Chunk("data", pcm16)}),
       SampleFormat::kPcm16,
       1,
       {-1.0f, 0.0f, 32767.0f / 32768}},
      {"24-bit extensible stereo",
       Riff({Chunk("fmt ", Extensible(1, 2, 24, 3)),
             Chunk("data", Le24({-8388608, 1, 4194304, -1, 8388607, 0}))}),
       SampleFormat::kPcm24,
       2,
       {-1.0f, 0.5f, 8388607.0f / 8388608}},
      {"32-bit PCM",
       Riff({Chunk("fmt ", FormatBody(1, 1, 8000, 32)), Chunk("data", pcm32)}),
       SampleFormat::kPcm32,
       1,
       {-1.0f, 0.5f, 1.0f}},
      {"float with an 18-byte format chunk and a fact chunk",
       Riff({Chunk("fmt ", FormatBody(3, 1, 8000, 32, 18)), Chunk("fact", Bytes(4, 0)),
             Chunk("data", Samples32f({0.25f, -1.5f}))}),
       SampleFormat::kFloat32,
       1,
       {0.25f, -1.5f}},
      {"extensible float",
       Riff({Chunk("fmt ", Extensible(3, 1, 32, 4)), Chunk("data", Samples32f({0.75f}))}),
       SampleFormat::kFloat32,
       1,
       {0.75f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file("layout");
    file.Write(c.file);
    WaveInfo info;
    std::vector<std::vector<float>> channels;
    std::string reason;
    ASSERT_TRUE(ReadWaveAudio(file.path(), &info, &channels, &reason)) << reason;
    EXPECT_EQ(info.format, c.format);
    // Must stop the test on a mismatch, as the next line indexes channel 0.
    ASSERT_EQ(channels.size(), c.channels);
    EXPECT_EQ(channels[0], c.first);
  }
}

TEST(WavAudio, IntegerFormatsClampAndCountWhatTheyClip) {
  // -1.0 maps to -32768, which fits, so it is not counted as clipped. NaN becomes 0 and is not
  // counted either.
  const std::vector<std::vector<float>> in = {
      {1.5f, -1.0f, -2.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 0.25f}};
  TempFile file("clip");
  std::string reason;
  size_t clipped = 0;
  ASSERT_TRUE(WriteWaveAudio(file.path(), 8000, SampleFormat::kPcm16, 0, in, &reason, &clipped)) << reason;
  EXPECT_EQ(clipped, 3u);  // 1.5, -2 and 1.0 (32768 is past the top)
  WaveInfo info;
  std::vector<std::vector<float>> out;
  ASSERT_TRUE(ReadWaveAudio(file.path(), &info, &out, &reason)) << reason;
  EXPECT_EQ(out[0], (std::vector<float>{32767.0f / 32768, -1.0f, -1.0f, 32767.0f / 32768, 0.0f, 0.25f}));
}

TEST(WavAudio, RefusesWhatItWillNotReadWhole) {
  const Bytes fmt = Chunk("fmt ", FormatBody(1, 1, 16000, 16));
  const Bytes data = Chunk("data", Bytes(8, 0));
  Bytes cutFormat = Riff({fmt, data});
  // 12 bytes of RIFF header and 8 of chunk header leave 10 of the format chunk's 16 bytes.
  cutFormat.resize(30);
  Bytes unknownGuid = Extensible(1, 1, 16, 4);
  // Bytes 26 to 39 are the fixed tail of the sub-format, so this changes the tail and leaves the
  // PCM tag intact: the reader must compare more than the tag.
  unknownGuid[30] = 0x42;
  Bytes misaligned = FormatBody(1, 2, 16000, 16);
  misaligned[12] = 2;  // block alignment 2 for two 16-bit channels
  // The optional last argument of Chunk declares a size other than the body's. The LIST case
  // declares 0xFFFFFFF0 bytes from offset 44: added in 32 bits that wraps to 28, back inside the
  // file, so the end must be checked without overflow.
  const struct {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"empty", {}, "not a WAV file"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, "not a WAV file"},
      {"RIFF of another form", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a WAV file"},
      {"ends before its format chunk", Riff({}), "truncated: it ends before its format chunk"},
      {"ends inside its format chunk", cutFormat, "truncated: it ends inside its format chunk"},
      {"ends before its data chunk", Riff({fmt}), "truncated: it ends before its data chunk"},
      {"data cut short", Riff({fmt, Chunk("data", Bytes(8, 0), 4000)}),
       "truncated: the data chunk declares 4000 bytes, the file holds 8"},
      {"a chunk running past the end", Riff({fmt, Chunk("LIST", Bytes(4, 0), 0xFFFFFFF0u)}),
       "truncated: it ends inside a chunk"},
      {"data before format", Riff({data, fmt}), "data chunk comes before the format chunk"},
      {"short format chunk", Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 16, 14)), data}),
       "format chunk is too short"},
      {"ADPCM", Riff({Chunk("fmt ", FormatBody(2, 1, 16000, 4)), data}), "format tag 0x0002"},
      {"12-bit PCM", Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 12)), data}), "12-bit PCM is not supported"},
      {"1-bit PCM", Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 1)), data}), "1-bit PCM is not supported"},
      {"64-bit float", Riff({Chunk("fmt ", FormatBody(3, 1, 16000, 64)), data}),
       "64-bit float is not supported"},
      {"0 channels", Riff({Chunk("fmt ", FormatBody(1, 0, 16000, 16)), data}), "0 channels"},
      {"rate 0", Riff({Chunk("fmt ", FormatBody(1, 1, 0, 16)), data}), "sample rate of 0"},
      {"block alignment", Riff({Chunk("fmt ", misaligned), data}),
       "block alignment of 2 bytes does not fit 2"},
      {"extensible cut short", Riff({Chunk("fmt ", FormatBody(0xFFFE, 1, 16000, 16, 24)), data}),
       "extensible format chunk is cut short"},
      {"extensible of another kind", Riff({Chunk("fmt ", unknownGuid), data}), "other than PCM or float"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file("refused");
    file.Write(c.file);
    WaveInfo info;
    std::vector<std::vector<float>> channels;
    std::string reason;
    EXPECT_FALSE(ReadWaveAudio(file.path(), &info, &channels, &reason));
    EXPECT_THAT(reason, HasSubstr(c.reason));
    EXPECT_TRUE(channels.empty());  // nothing allocated for a refused file
  }
  std::string reason;
  WaveInfo info;
  EXPECT_FALSE(ReadWaveInfo(testing::TempDir() + "no-such-file.wav", &info, &reason));
  // The whole message is compared here, including the system's own text for a missing file.
  EXPECT_EQ(reason, "cannot open it: No such file or directory");
}

}  // namespace
