// Reading RIFF WAVE files safely: little-endian fields, and a view of an
// open file that never moves outside it. Every chunk size is checked against
// the file's length, so a lying header ends the walk instead of seeking or
// allocating beyond the file. Shared by the library's reader and the offline
// tool's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace wave {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr size_t kFormatBytes = 16;  // the part of a format chunk every file has

inline bool IsId(const unsigned char* id, const char* text) { return std::memcmp(id, text, 4) == 0; }

inline uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutU32(unsigned char* p, uint32_t v) {
  PutU16(p, v);
  PutU16(p + 2, v >> 16);
}

// Closes the file on every way out.
struct FileCloser {
  std::FILE* file;
  ~FileCloser() {
    if (file != nullptr) std::fclose(file);
  }
};

class Input {
 public:
  explicit Input(std::FILE* file);

  int64_t length() const { return length_; }
  int64_t position() const { return pos_; }

  // n bytes, all inside the file, or false.
  bool Read(unsigned char* out, size_t n);
  bool ReadU32(uint32_t* value);
  // Moves by delta bytes (negative moves back), staying inside the file.
  bool Skip(int64_t delta);
  // Reads up to n bytes; what the file does not supply stays as it was.
  void ReadAvailable(unsigned char* out, size_t n);
  // Reads chunk identifiers until one is id, skipping every other chunk by
  // its size (no pad byte).
  bool FindChunk(const char* id);

 private:
  std::FILE* file_;
  int64_t length_ = 0;
  int64_t pos_ = 0;
};

}  // namespace wave
