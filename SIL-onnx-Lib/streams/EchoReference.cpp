#include "streams/EchoReference.h"

#include "streams/AudioStream.h"

namespace {

// Waits of 2 ms for a reference packet on its way: more than one packet
// (10 ms) and its jitter.
constexpr int kReferenceRetries = 7;

}  // namespace

float* EchoReference::Next(AudioStream* stream, int count, bool wanted) {
  if (stream == nullptr) return nullptr;
  float* block = nullptr;
  int got = count;
  const bool read = stream->ReadBlock(&block, &got, stopped_ ? 0 : kReferenceRetries) && got == count;
  stopped_ = !read;
  return read && wanted ? block : nullptr;
}
