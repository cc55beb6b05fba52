// Reading WAV files: chunk walk, decodings, printed lines and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WavBytes.h"
#include "devices/WaveFile.h"

namespace {

// One ReadWaveFile call with its outputs, its printed text, and the release
// of what it handed out.
struct WaveRead {
  // The captured range covers only the ReadWaveFile call, so printed holds the reader's text and
  // nothing from the test. The flush must come before the capture ends, or text still in the stdio
  // buffer would be missing from printed and could turn up in a later capture.
  explicit WaveRead(const char* path) {
    testing::internal::CaptureStdout();
    ok = ReadWaveFile(path, &rate, &bits, &channels, &frames, &raw, &buffers);
    std::fflush(stdout);
    printed = testing::internal::GetCapturedStdout();
  }
  // Runs after refused reads too, so whatever the reader leaves in channels, raw and buffers must
  // be something ReleaseWaveData accepts. Tests must therefore copy nothing out of buffers that
  // they want to use after the WaveRead is gone.
  ~WaveRead() { ReleaseWaveData(channels, raw, buffers); }

  bool ok = false;
  // The outputs start at 1, not 0, so a test that expects 0 after a refusal proves that the reader
  // stored it.
  uint32_t rate = 1, frames = 1;
  uint16_t bits = 1, channels = 1;
  // A non-null marker: a test that expects nullptr here passes only if the reader wrote it. The
  // reader has to replace it on every path, since the destructor passes raw on for release.
  uint8_t* raw = reinterpret_cast<uint8_t*>(1);
  float** buffers = nullptr;
  std::string printed;
};

// Builds the complete text of a successful read. The layout argument brings its own full stop and
// newline, and the duration comes already padded, as in "  1.00", so the comparison also pins the
// field width.
std::string Facts(const std::string& path, int frames, int bits, int rate, const char* layout, const char* duration) {
  return "ReadWaveFile: File " + path + " has " + std::to_string(frames) + " " + std::to_string(bits) +
         "bit samples\nReadWaveFile: recorded at " + std::to_string(rate) + " samples per second, " + layout +
         "ReadWaveFile: Play duration: " + duration + " seconds.\n";
}

// The cast keeps the two's complement bits of negative values: -16384 is stored as 0xC000.
Bytes Samples16(std::initializer_list<int16_t> values) {
  Bytes b;
  for (int16_t v : values) Put16(b, static_cast<uint16_t>(v));
  return b;
}

// Takes raw 32-bit words, so that one list can mix float patterns from FloatBits with plain
// integers.
Bytes Samples32(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) Put32(b, v);
  return b;
}

// Copies the representation instead of converting the value: 1.0f gives 0x3F800000, not 1. memcpy
// avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

TEST(ReadWaveFile, StereoSixteenBitOneSecond) {
  TempFile file("stereo");
  // One second: 48000 frames of 2 channels with 2 bytes each make 192000 bytes.
  Bytes data(192000, 0);
  // Frame 0: left 16384 (0.5), right -32768 (-1.0); frame 47999: left 1.
  data[0] = 0x00, data[1] = 0x40, data[2] = 0x00, data[3] = 0x80;
  // Frame 47999 starts at byte 47999 * 4 = 191996, which is the low byte of its left sample.
  data[191996] = 1;
  file.Write(Riff({Chunk("fmt ", FormatBody(1, 2, 48000, 16)), Chunk("data", data)}));
  WaveRead r(file.path());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.rate, 48000u);
  EXPECT_EQ(r.bits, 16);
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.frames, 48000u);
  EXPECT_EQ(r.printed, Facts(file.path(), 48000, 16, 48000, "in Stereo.\n", "  1.00"));
  // raw keeps the data chunk byte for byte; the floats in buffers are a separate decoded copy,
  // split by channel.
  EXPECT_EQ(std::memcmp(r.raw, data.data(), data.size()), 0);
  EXPECT_EQ(r.buffers[0][0], 0.5f);
  EXPECT_EQ(r.buffers[1][0], -1.0f);
  EXPECT_EQ(r.buffers[0][47999], 1.0f / 32768.0f);
  // Each channel has one more float after its last frame, and it is 0. Index 48000 is therefore a
  // valid read, and the reader has to allocate frames + 1 values per channel.
  EXPECT_EQ(r.buffers[0][48000], 0.0f);
  EXPECT_EQ(r.buffers[1][48000], 0.0f);
}

// Layouts the reader walks and decodes; each gives the values of channel 0.
struct LayoutCase {
  const char* name;
  Bytes file;
  uint16_t bits, channels;
  uint32_t frames;
  // Needs at least as many values as frames, because the test indexes it up to that count.
  std::vector<float> channel0;
  const char* layoutLine;
};

TEST(ReadWaveFile, WalksLayoutsAndDecodesSamples) {
  const Bytes mono16 = Samples16({16384, -16384, 0, 32767});
  const std::vector<float> mono16Values{0.5f, -0.5f, 0.0f, 32767.0f / 32768.0f};
  // Frame counts follow from data bytes / (channels * bytes per sample): 12 bytes of 24-bit stereo
  // give 12 / 6 = 2 frames. 8-bit samples decode as (value - 128) / 256, so 0 gives -0.5, 255
  // gives 127/256 and 64 gives -0.25. The cut-short case counts frames from the declared size, 8 /
  // 2 = 4, and not from the 4 bytes present.
  const LayoutCase cases[] = {
      {"mono 16-bit", Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 16)), Chunk("data", mono16)}), 16, 1, 4,
       mono16Values, "1 channels.\n"},
      {"LIST chunk before data",
       Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 16)), Chunk("LIST", Bytes(26, 'x')), Chunk("data", mono16)}), 16,
       1, 4, mono16Values, "1 channels.\n"},
      {"odd-sized chunk, no pad byte",
       Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 16)), Chunk("junk", Bytes(3, 'x')), Chunk("data", mono16)}), 16,
       1, 4, mono16Values, "1 channels.\n"},
      {"empty chunk before data",
       Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 16)), Chunk("fact", {}), Chunk("data", mono16)}), 16, 1, 4,
       mono16Values, "1 channels.\n"},
      {"chunk before fmt",
       Riff({Chunk("bext", Bytes(10, 'x')), Chunk("fmt ", FormatBody(1, 1, 16000, 16)), Chunk("data", mono16)}), 16,
       1, 4, mono16Values, "1 channels.\n"},
      {"format chunk of 18 bytes",
       Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 16, 18)), Chunk("data", mono16)}), 16, 1, 4, mono16Values,
       "1 channels.\n"},
      {"format chunk of 40 bytes",
       Riff({Chunk("fmt ", FormatBody(0xFFFE, 1, 16000, 16, 40)), Chunk("data", mono16)}), 16, 1, 4, mono16Values,
       "1 channels.\n"},
      // 14 bytes: the reader takes 16, so the bit count comes from the "da" of
      // the next identifier, and steps back 2 to find that chunk; 6233 bytes
      // make 2 frames of 24932 bits.
      {"format chunk of 14 bytes",
       Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 16, 14)), Chunk("data", Bytes(6233, 0))}), 0x6164, 1, 2,
       {0.0f, 0.0f}, "1 channels.\n"},
      {"8-bit unsigned", Riff({Chunk("fmt ", FormatBody(1, 1, 8000, 8)), Chunk("data", Bytes{0, 128, 255, 64})}), 8,
       1, 4, {-0.5f, 0.0f, 127.0f / 256.0f, -0.25f}, "1 channels.\n"},
      {"24-bit stays 0.0", Riff({Chunk("fmt ", FormatBody(1, 2, 16000, 24)), Chunk("data", Bytes(12, 0x7F))}), 24,
       2, 2, {0.0f, 0.0f}, "in Stereo.\n"},
      {"32-bit integer PCM read as float bits",
       Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 32)), Chunk("data", Samples32({FloatBits(0.25f), 0x3F800000}))}),
       32, 1, 2, {0.25f, 1.0f}, "1 channels.\n"},
      {"32-bit float",
       Riff({Chunk("fmt ", FormatBody(3, 1, 16000, 32)), Chunk("data", Samples32({FloatBits(-0.75f)}))}), 32, 1, 1,
       {-0.75f}, "1 channels.\n"},
      {"three channels, channel 0 of each frame",
       Riff({Chunk("fmt ", FormatBody(1, 3, 16000, 16)), Chunk("data", Samples16({8192, 1, 2, -8192, 3, 4}))}), 16, 3,
       2, {0.25f, -0.25f}, "3 channels.\n"},
      // Declared 8 bytes, 4 present: the missing samples stay 0.
      {"data chunk cut short",
       Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 16)), Chunk("data", Samples16({16384, 16384}), 8)}), 16, 1, 4, {0.5f, 0.5f, 0.0f, 0.0f}, "1 channels.\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const LayoutCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    TempFile file("layout");
    file.Write(c.file);
    WaveRead r(file.path());
    // An ASSERT ends the whole test, so the cases after a failed one do not run; without it the
    // loop below could read through null buffers.
    ASSERT_TRUE(r.ok) << r.printed;
    EXPECT_EQ(r.bits, c.bits);
    EXPECT_EQ(r.channels, c.channels);
    ASSERT_EQ(r.frames, c.frames);
    // Only the layout text is searched for here; the full output is compared in the stereo test.
    EXPECT_NE(r.printed.find(c.layoutLine), std::string::npos) << r.printed;
    ASSERT_NE(r.buffers, nullptr);
    for (uint32_t k = 0; k < c.frames; ++k) EXPECT_EQ(r.buffers[0][k], c.channel0[k]) << "frame " << k;
    // The extra 0 after the last frame is checked for every channel, though the decoded values are
    // compared for channel 0 only.
    for (uint16_t ch = 0; ch < c.channels; ++ch) EXPECT_EQ(r.buffers[ch][c.frames], 0.0f);
  }
}

struct RefusalCase {
  const char* name;
  Bytes file;
  // Works as a selector: the test compares it with "broken" and otherwise expects the "not a
  // valid" line.
  const char* line;  // after the path, or the whole output when it holds no %s
};

TEST(ReadWaveFile, RefusesBrokenFiles) {
  const Bytes fmt = Chunk("fmt ", FormatBody(1, 1, 16000, 16));
  // A shortfall in the data chunk is not refused as such: 8 bytes declared with 4 present is read
  // in the layout test, while 1000000000 declared with 4 present is refused here. The size
  // 0xFFFFFFF0 is -16 as a signed 32-bit number, so a position kept in 32 bits would step
  // backwards instead of past the end.
  const RefusalCase cases[] = {
      {"empty file", {}, "not valid"},
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not valid"},
      {"RIFF header alone", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0}, "not valid"},
      {"no WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ', 0, 0, 0, 0}, "not valid"},
      {"ends after fmt", Riff({fmt}), "not valid"},
      {"no fmt", Riff({Chunk("data", Bytes(4, 0))}), "not valid"},
      {"format chunk cut short", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0}, "not valid"},
      {"chunk size past the end", Riff({fmt, Chunk("LIST", Bytes(4, 0), 0xFFFFFFF0u), Chunk("data", Bytes(4, 0))}),
       "not valid"},
      {"data larger than the file", Riff({fmt, Chunk("data", Bytes(4, 0), 1000000000)}), "not valid"},
      {"0 channels", Riff({Chunk("fmt ", FormatBody(1, 0, 16000, 16)), Chunk("data", Bytes(4, 0))}), "not valid"},
      {"4-bit samples", Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 4)), Chunk("data", Bytes(4, 0))}), "broken"},
      {"0-bit samples", Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 0)), Chunk("data", Bytes(4, 0))}), "broken"},
      // 8 frames per data byte: its floats would be 32 times the file.
      {"1-bit samples", Riff({Chunk("fmt ", FormatBody(1, 1, 16000, 1)), Chunk("data", Bytes(1 << 16, 0))}),
       "broken"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const RefusalCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    TempFile file("refused");
    file.Write(c.file);
    WaveRead r(file.path());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.raw, nullptr);
    if (std::string(c.line) == "broken") {
      // The facts come first, then the refusal, before any buffer exists.
      EXPECT_EQ(r.buffers, nullptr);
      // 26 is the length of the refusal line with its newline. Only the tail is compared, because
      // the facts printed before it differ from case to case.
      EXPECT_EQ(r.printed.substr(r.printed.size() - 26), "ReadWaveFile: broken file\n");
    } else {
      EXPECT_EQ(r.buffers, nullptr);
      EXPECT_EQ(r.frames, 0u);
      // Compares the whole output, so no facts may be printed before this kind of refusal.
      EXPECT_EQ(r.printed, std::string("ReadWaveFile: File ") + file.path() + " is not a valid .WAV file!\n");
    }
  }
}

TEST(ReadWaveFile, MissingFileAndNullOutputs) {
  const std::string path = testing::TempDir() + "no-such-file.wav";
  WaveRead r(path.c_str());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.printed, "ReadWaveFile: Can't open " + path + "\n");
  // The outputs began at 1, so these zeros show that the reader resets them even when the file
  // cannot be opened.
  EXPECT_EQ(r.rate, 0u);
  EXPECT_EQ(r.bits, 0);
  EXPECT_EQ(r.channels, 0);
  EXPECT_EQ(r.raw, nullptr);

  uint32_t rate, frames;
  uint16_t bits, channels;
  uint8_t* raw;
  // Only the return value counts here; the locals stay uninitialised because nothing reads them
  // afterwards.
  EXPECT_FALSE(ReadWaveFile(path.c_str(), &rate, &bits, &channels, &frames, &raw, nullptr));
}

}  // namespace
