// A byte ring between one writer and one reader on the same thread (the
// processing thread); no lock. It always keeps one byte free, so a full ring
// and an empty one never look alike: a write that would fill it exactly is
// refused.
#pragma once

#include <cstdint>
#include <memory>

// Both rings of a stream hold this many bytes (12800 float samples).
constexpr uint32_t kStreamRingBytes = 51200;

class RingBuffer {
 public:
  explicit RingBuffer(uint32_t capacity);
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // Copies length bytes in; false (nothing copied) when length is not below
  // the free room (capacity - held).
  bool Write(const void* source, uint32_t length);
  // Copies length bytes out; false (nothing copied) when fewer are held.
  bool Read(void* destination, uint32_t length);
  uint32_t Held() const;

  std::unique_ptr<uint8_t[]> data;
  uint32_t capacity;
  // 0 .. capacity; an index equal to the capacity behaves like 0.
  uint32_t readIndex = 0;
  uint32_t writeIndex = 0;
};
