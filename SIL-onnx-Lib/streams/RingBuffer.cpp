/*
 * Moves bytes through a fixed circular store in one or two copies, split where the store ends;
 * both transfers check Held() first and leave indexes and data alone when they refuse.
 */
#include "streams/RingBuffer.h"

#include <cstring>

RingBuffer::RingBuffer(uint32_t size) : data(new uint8_t[size]()), capacity(size) {}

uint32_t RingBuffer::Held() const {
  return writeIndex >= readIndex ? writeIndex - readIndex : capacity - readIndex + writeIndex;
}

bool RingBuffer::Write(const void* source, uint32_t length) {
  if (length >= capacity - Held()) return false;
  const auto* from = static_cast<const uint8_t*>(source);
  const uint32_t toEnd = capacity - writeIndex;
  // With capacity 10 and both indexes at 8, writing 5 bytes puts 2 at the end and 3 at the start,
  // leaving writeIndex 3 and Held() 10 - 8 + 3 = 5.
  if (length > toEnd) {
    std::memcpy(data.get() + writeIndex, from, toEnd);
    writeIndex = 0;
    from += toEnd;
    length -= toEnd;
  }
  if (writeIndex == capacity) writeIndex = 0;
  std::memcpy(data.get() + writeIndex, from, length);
  writeIndex += length;
  return true;
}

bool RingBuffer::Read(void* destination, uint32_t length) {
  if (length > Held()) return false;
  auto* to = static_cast<uint8_t*>(destination);
  const uint32_t toEnd = capacity - readIndex;
  if (length > toEnd) {
    std::memcpy(to, data.get() + readIndex, toEnd);
    readIndex = 0;
    to += toEnd;
    length -= toEnd;
  }
  if (readIndex == capacity) readIndex = 0;
  std::memcpy(to, data.get() + readIndex, length);
  readIndex += length;
  return true;
}
