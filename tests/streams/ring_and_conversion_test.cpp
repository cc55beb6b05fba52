// The stream's ring buffer keeps one byte free and wraps exactly; the sample
// conversions scale, saturate and spread as the streams need.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "streams/RingBuffer.h"
#include "streams/SampleConversion.h"

namespace {

// Consecutive values, so a lost, repeated or misplaced byte shows: Bytes(15, 1) is 1 to 15.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// A ring of 16 holds at most 15 bytes. A write or read that does not fit is refused whole: nothing
// is stored, and what is held stays readable.
TEST(RingBufferTest, KeepsOneByteFree) {
  RingBuffer ring(16);
  const std::vector<uint8_t> data = Bytes(16, 1);
  EXPECT_FALSE(ring.Write(data.data(), 16));
  EXPECT_EQ(ring.Held(), 0u);
  EXPECT_TRUE(ring.Write(data.data(), 15));
  EXPECT_EQ(ring.Held(), 15u);
  EXPECT_FALSE(ring.Write(data.data(), 1));  // would fill it exactly
  std::vector<uint8_t> out(16, 0);
  EXPECT_FALSE(ring.Read(out.data(), 16));  // more than held
  EXPECT_TRUE(ring.Read(out.data(), 15));
  EXPECT_EQ(ring.Held(), 0u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 15), Bytes(15, 1));
}

TEST(RingBufferTest, WrapsAtTheCapacity) {
  struct Case {
    // Moves the write position, so that the second write starts at a chosen place. From 10, 6
    // bytes end exactly at the capacity and 5 stop one short; from 12, 9 bytes split into 4 at the
    // end and 5 at the start.
    uint32_t first;   // bytes written and read before
    uint32_t length;  // then written and read back
  } cases[] = {{10, 6}, {10, 5}, {12, 9}, {0, 15}, {15, 15}, {16, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "after " << c.first << " bytes, " << c.length << " bytes");
    RingBuffer ring(16);
    std::vector<uint8_t> scratch(16);
    for (uint32_t done = 0; done < c.first;) {
      // At most 15 bytes fit at once, so a start of 16 is reached in two steps, 15 and then 1.
      const uint32_t n = std::min<uint32_t>(c.first - done, 15);
      ASSERT_TRUE(ring.Write(Bytes(n, 0).data(), n));
      ASSERT_TRUE(ring.Read(scratch.data(), n));
      done += n;
    }
    // Starts at 100, while the filler never exceeds 14, so stale bytes cannot pass for new ones.
    const std::vector<uint8_t> data = Bytes(c.length, 100);
    ASSERT_TRUE(ring.Write(data.data(), c.length));
    EXPECT_LE(ring.writeIndex, 16u);
    std::vector<uint8_t> out(c.length);
    ASSERT_TRUE(ring.Read(out.data(), c.length));
    EXPECT_EQ(out, data);
    EXPECT_EQ(ring.Held(), 0u);
  }
}

TEST(RingBufferTest, AWriteEndingAtTheCapacityContinuesAtTheStart) {
  RingBuffer ring(16);
  std::vector<uint8_t> scratch(16);
  ASSERT_TRUE(ring.Write(Bytes(10, 0).data(), 10));
  ASSERT_TRUE(ring.Read(scratch.data(), 10));
  ASSERT_TRUE(ring.Write(Bytes(6, 1).data(), 6));
  // The index rests at 16 instead of going to 0 at once; the next write then starts from 0 and
  // leaves it at 4.
  EXPECT_EQ(ring.writeIndex, 16u);
  ASSERT_TRUE(ring.Write(Bytes(4, 7).data(), 4));
  EXPECT_EQ(ring.writeIndex, 4u);
  std::vector<uint8_t> out(10);
  ASSERT_TRUE(ring.Read(out.data(), 10));
  // 1 to 6 from before the wrap, followed by 7 to 10 from after it.
  EXPECT_EQ(out, Bytes(10, 1));
}

TEST(SampleConversionTest, FloatToPcm16SaturatesAndFillsTwoSlots) {
  // Samples are scaled by 32768 and cut towards zero: -0.99999 gives -32767.67 and so -32767. NaN
  // becomes silence.
  struct Case {
    float in;
    int16_t out;
  } cases[] = {
      {1.0f, 32767},  // saturated, never the wrapped -32768
      {2.5f, 32767},
      {-1.0f, -32768},
      {-3.0f, -32768},
      {0.5f, 16384},
      {-0.99999f, -32767},
      {0.0f, 0},
      {1e-6f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sample " << c.in);
    int16_t frames[4] = {1, 1, 1, 1};
    // One frame of four channels: the mono sample goes to the first two slots only.
    FloatToPcm16(frames, &c.in, 4, 1);
    EXPECT_EQ(frames[0], c.out);
    EXPECT_EQ(frames[1], c.out);
    EXPECT_EQ(frames[2], 1);  // further slots untouched
    EXPECT_EQ(frames[3], 1);
  }
  // One channel: one slot per frame, nothing beyond the last frame.
  const float mono[2] = {0.5f, -0.5f};
  // The 99 is a guard that would show a write past the second frame.
  int16_t out[3] = {0, 0, 99};
  FloatToPcm16(out, mono, 1, 2);
  EXPECT_EQ(out[0], 16384);
  EXPECT_EQ(out[1], -16384);
  EXPECT_EQ(out[2], 99);
}

TEST(SampleConversionTest, Pcm16ToFloatAndPeak) {
  const int16_t frames[6] = {-32768, 5, 16384, 6, 32767, 7};
  float out[3];
  // Only the first channel of each frame is taken, so 5, 6 and 7 must not appear in the output.
  Pcm16ToFloat(out, frames, 2, 3);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_FLOAT_EQ(out[2], 32767.0f / 32768.0f);
  const float block[4] = {0.1f, -0.7f, 0.3f, 0.2f};
  // The peak is the largest absolute value, here from the negative sample -0.7.
  EXPECT_FLOAT_EQ(PeakLevel(block, 4), 0.7f);
  const float negative[2] = {-0.2f, -0.1f};
  EXPECT_FLOAT_EQ(PeakLevel(negative, 2), 0.2f);
  EXPECT_EQ(PeakLevel(block, 0), 0.0f);
}

}  // namespace
