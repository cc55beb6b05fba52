// Per-packet cost of the Linux audio backend's packet rings against a bare
// copy of the same bytes: a 10 ms packet of 16 kHz stereo float through the
// capture ring (written by the server's callback, taken and released by the
// reader) and through the render ring (reserved, committed, drained).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../platform/linux/audio/CapturePacketRing.h"
#include "../platform/linux/audio/RenderRing.h"

namespace {

constexpr size_t kPacketBytes = 160 * 2 * 4;
constexpr uint32_t kPackets = 80;  // 800 ms

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> in(kPacketBytes, 1), out(kPacketBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kPacketBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy);

void BM_CapturePacket(benchmark::State& state) {
  platform::CapturePacketRing ring(kPackets, kPacketBytes);
  std::vector<uint8_t> in(kPacketBytes, 1), out(kPacketBytes);
  for (auto _ : state) {
    ring.write(in.data(), in.size());
    uint8_t* data = nullptr;
    uint32_t flags = 0;
    ring.front(&data, &flags);
    std::memcpy(out.data(), data, kPacketBytes);  // what the reader does with it
    ring.pop();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CapturePacket);

void BM_RenderPacket(benchmark::State& state) {
  // A capacity that is no whole number of packets, so some reservations wrap
  // and go through the staging buffer.
  platform::RenderRing ring(kPacketBytes * kPackets + 96);
  std::vector<uint8_t> in(kPacketBytes, 1), out(kPacketBytes);
  for (auto _ : state) {
    std::memcpy(ring.reserve(kPacketBytes), in.data(), kPacketBytes);  // what the writer does
    ring.commit(kPacketBytes);
    ring.read(out.data(), kPacketBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RenderPacket);

}  // namespace

BENCHMARK_MAIN();
