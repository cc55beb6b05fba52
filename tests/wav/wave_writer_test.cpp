// Writing mono WAV files: header, encodings, clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "WavBytes.h"
#include "devices/WaveFile.h"

namespace {

struct HeaderCase {
  int32_t bits;
  uint32_t tag, bytesPerSample;
  size_t fileSize;  // for 3 samples
};

TEST(WriteWaveFile, WritesTheFixedHeader) {
  // The size is the 44-byte header plus 3 samples: 44 + 3 * 2 = 50 for 16 bits. For 24 bits the
  // test expects the bare header.
  const HeaderCase cases[] = {{8, 1, 1, 47}, {16, 1, 2, 50}, {32, 3, 4, 56}, {24, 1, 3, 44}};
  const float samples[] = {0.1f, -0.2f, 0.3f};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const HeaderCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.bits << " bits");
    TempFile file("header");
    WriteWaveFile(file.path(), 16000, c.bits, 3, samples);
    const Bytes b = file.Read();
    // Stops the test before the fixed offsets below could index past a short file.
    ASSERT_EQ(b.size(), c.fileSize);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8 leading bytes: with 16 bits, 3 * 2 + 36 = 42, which is 50
    // - 8.
    EXPECT_EQ(Get32(b, 4), 3 * c.bytesPerSample + 36);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Get32(b, 16), 16u);
    EXPECT_EQ(Get16(b, 20), c.tag);
    EXPECT_EQ(Get16(b, 22), 1u);
    EXPECT_EQ(Get32(b, 24), 16000u);
    // Bytes per second for one channel: 16000 * 2 = 32000 with 16 bits.
    EXPECT_EQ(Get32(b, 28), 16000u * c.bytesPerSample);
    EXPECT_EQ(Get16(b, 32), c.bytesPerSample);
    EXPECT_EQ(Get16(b, 34), static_cast<uint32_t>(c.bits));
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(Get32(b, 40), 3 * c.bytesPerSample);
  }
}

TEST(WriteWaveFile, EncodesAndClampsSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Covers values beyond both ends of the range, both halves, which show the rounding, and NaN,
  // which has to come out as silence.
  const float in[] = {1.5f, -1.0f, 0.0f, 0.5f, -0.5f, -7.0f, nan};
  {
    TempFile file("pcm16");
    WriteWaveFile(file.path(), 8000, 16, 7, in);
    const Bytes b = file.Read();
    ASSERT_EQ(b.size(), 44u + 14);
    // Samples are clamped to -1..1, scaled by 32767 and cut towards zero: 0.5 gives 16383.5 and so
    // 16383. -1.0 gives -32767, so -32768 does not occur.
    const int16_t expected[] = {32767, -32767, 0, 16383, -16383, -32767, 0};
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(static_cast<int16_t>(Get16(b, 44 + 2 * k)), expected[k]) << k;
  }
  {
    TempFile file("pcm8");
    WriteWaveFile(file.path(), 8000, 8, 7, in);
    const Bytes b = file.Read();
    ASSERT_EQ(b.size(), 44u + 7);
    // The scaled value is cut before 128 is added: -0.5 * 127 = -63.5 becomes -63 and then 65.
    // Adding first would give 64.
    const uint8_t expected[] = {255, 1, 128, 191, 65, 1, 128};
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(b[44 + k], expected[k]) << k;
  }
  {
    TempFile file("float32");
    WriteWaveFile(file.path(), 8000, 32, 7, in);
    const Bytes b = file.Read();
    ASSERT_EQ(b.size(), 44u + 28);
    // The float encoding is clamped as well, and NaN becomes 0.0.
    const float expected[] = {1.0f, -1.0f, 0.0f, 0.5f, -0.5f, -1.0f, 0.0f};
    for (size_t k = 0; k < 7; ++k) {
      const uint32_t u = Get32(b, 44 + 4 * k);
      float f;
      std::memcpy(&f, &u, sizeof f);
      EXPECT_EQ(f, expected[k]) << k;
    }
  }
}

TEST(WriteWaveFile, ReadsBackWhatItWrote) {
  TempFile file("roundtrip");
  float in[480];
  // The peak of 0.8 stays inside the range, so clamping cannot add to the error measured below.
  for (int k = 0; k < 480; ++k) in[k] = 0.8f * std::sin(0.05f * static_cast<float>(k));
  WriteWaveFile(file.path(), 16000, 16, 480, in);
  uint32_t rate, frames;
  uint16_t bits, channels;
  uint8_t* raw;
  float** buffers;
  // Captured only to keep the reader's lines out of the test log; the text is dropped.
  testing::internal::CaptureStdout();
  const bool ok = ReadWaveFile(file.path(), &rate, &bits, &channels, &frames, &raw, &buffers);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  EXPECT_EQ(rate, 16000u);
  EXPECT_EQ(channels, 1);
  ASSERT_EQ(frames, 480u);
  // Written at 32767 steps and truncated, read back at 32768: within 2 steps.
  for (int k = 0; k < 480; ++k) EXPECT_NEAR(buffers[0][k], in[k], 3.0f / 32768.0f) << k;
  ReleaseWaveData(channels, raw, buffers);
}

TEST(WriteWaveFile, UnwritablePathOrNoSamplesIsHarmless) {
  const float in[] = {0.5f};
  // These two calls have no result to compare: returning without a crash is the check.
  WriteWaveFile((testing::TempDir() + "no-such-dir/x.wav").c_str(), 16000, 16, 1, in);
  WriteWaveFile(nullptr, 16000, 16, 1, in);
  TempFile file("nosamples");
  // With null samples the count of 5 is ignored, and the header declares 0 data bytes.
  WriteWaveFile(file.path(), 16000, 16, 5, nullptr);
  const Bytes b = file.Read();
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(Get32(b, 40), 0u);
}

}  // namespace
