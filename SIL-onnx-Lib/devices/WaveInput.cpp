/*
 * Keeps a position in an open file whose length is measured once and refuses a Read or Skip that
 * would leave it; FindChunk builds its walk on that.
 */
#include "devices/WaveInput.h"

namespace wave {

// A stream that cannot seek ends with length_ 0, so a Read of one byte or more fails.
Input::Input(std::FILE* file) : file_(file) {
  if (std::fseek(file_, 0, SEEK_END) == 0) length_ = std::ftell(file_);
  if (length_ < 0 || std::fseek(file_, 0, SEEK_SET) != 0) length_ = 0;
}

bool Input::Read(unsigned char* out, size_t n) {
  if (pos_ + static_cast<int64_t>(n) > length_) return false;
  if (std::fread(out, 1, n, file_) != n) return false;
  pos_ += static_cast<int64_t>(n);
  return true;
}

bool Input::ReadU32(uint32_t* value) {
  unsigned char b[4];
  if (!Read(b, 4)) return false;
  *value = U32(b);
  return true;
}

bool Input::Skip(int64_t delta) {
  const int64_t target = pos_ + delta;
  if (target < 0 || target > length_) return false;
  if (std::fseek(file_, static_cast<long>(target), SEEK_SET) != 0) return false;
  pos_ = target;
  return true;
}

void Input::ReadAvailable(unsigned char* out, size_t n) {
  pos_ += static_cast<int64_t>(std::fread(out, 1, n, file_));
}

// On success the position is just past the identifier, so the caller reads the chunk's size next.
bool Input::FindChunk(const char* id) {
  unsigned char head[4];
  for (;;) {
    if (!Read(head, 4)) return false;
    if (IsId(head, id)) return true;
    uint32_t size = 0;
    if (!ReadU32(&size) || !Skip(size)) return false;
  }
}

}  // namespace wave
