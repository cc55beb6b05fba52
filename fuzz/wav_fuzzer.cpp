// Feeds arbitrary bytes as a file to the library's WAV reader and to the
// offline tool's: each must refuse or read them without touching memory
// outside its buffers or allocating beyond what the file can back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "WavAudio.h"
#include "devices/WaveFile.h"

namespace {

int g_fd = -1;
std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader prints what it found for every input.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  g_fd = memfd_create("wav_fuzzer", 0);
  if (g_fd >= 0) g_path = "/proc/self/fd/" + std::to_string(g_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_fd < 0) return 0;
  if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  uint32_t rate = 0, frames = 0;
  uint16_t bits = 0, channels = 0;
  uint8_t* raw = nullptr;
  float** buffers = nullptr;
  const bool ok = ReadWaveFile(g_path.c_str(), &rate, &bits, &channels, &frames, &raw, &buffers);
  if (ok && buffers != nullptr) {
    // Every buffer holds frames + 1 floats ending in 0.0.
    for (uint16_t c = 0; c < channels; ++c) {
      if (buffers[c][frames] != 0.0f) __builtin_trap();
    }
  }
  ReleaseWaveData(channels, raw, buffers);

  WaveInfo info;
  std::vector<std::vector<float>> samples;
  std::string reason;
  if (ReadWaveAudio(g_path, &info, &samples, &reason)) {
    // One buffer per channel, each of the header's frame count.
    if (samples.size() != info.channels) __builtin_trap();
    for (const auto& channel : samples) {
      if (channel.size() != info.frames) __builtin_trap();
    }
  } else if (reason.empty() || !samples.empty()) {
    __builtin_trap();  // a refusal says why and hands nothing out
  }
  return 0;
}
