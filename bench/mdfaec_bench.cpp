// The echo canceller per block against the raw SpeexDSP call it makes, in one
// run: aecProcess (the library's lock, the float <-> 16-bit conversions and
// speex_echo_cancellation) against speex_echo_cancellation alone on 16-bit
// frames made beforehand, each on its own state fed the same signals, at the
// microphone path's two rates and hops (target ratio <= 1.05). budget_pct is
// aecProcess's cost per block against the block's real-time length (8 ms).
//
// SpeexDSP is reached through dlopen so that this benchmark needs no link of
// its own beyond the library's objects; the canceller loads the same SpeexDSP.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <speex/speex_echo.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "UniformNoise.h"
#include "mdfaec.h"

namespace {

struct Speex {
  decltype(&speex_echo_state_init) init = nullptr;
  decltype(&speex_echo_ctl) ctl = nullptr;
  decltype(&speex_echo_cancellation) cancel = nullptr;
  decltype(&speex_echo_state_destroy) destroy = nullptr;

  bool Load() {
    void* library = dlopen("libspeexdsp.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    init = reinterpret_cast<decltype(init)>(dlsym(library, "speex_echo_state_init"));
    ctl = reinterpret_cast<decltype(ctl)>(dlsym(library, "speex_echo_ctl"));
    cancel = reinterpret_cast<decltype(cancel)>(dlsym(library, "speex_echo_cancellation"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(library, "speex_echo_state_destroy"));
    return init && ctl && cancel && destroy;
  }
};

// Null when SpeexDSP cannot be loaded.
Speex* GetSpeex() {
  static Speex speex;
  static const bool loaded = speex.Load();
  return loaded ? &speex : nullptr;
}

// One second of far-end noise and the microphone's echo of it (a short
// decaying response), as floats and as the 16-bit frames SpeexDSP takes.
struct Signals {
  std::vector<float> far, mic;
  std::vector<int16_t> far16, mic16;
};

Signals MakeSignals(int rate) {
  Signals s;
  s.far = UniformNoise(rate, 1, -0.3f, 0.3f);
  const std::vector<float> taps = UniformNoise(rate / 100, 2, -0.05f, 0.05f);  // 10 ms
  s.mic.assign(s.far.size(), 0.0f);
  for (size_t i = 0; i < s.far.size(); ++i) {
    for (size_t k = 0; k < taps.size() && k <= i; ++k)
      s.mic[i] += taps[k] * s.far[i - k] / (1.0f + 0.05f * k);
  }
  for (float v : s.far) s.far16.push_back(static_cast<int16_t>(v * 32767.0f));
  for (float v : s.mic) s.mic16.push_back(static_cast<int16_t>(v * 32767.0f));
  return s;
}

// Ours and SpeexDSP's alternate in bursts of kBurst blocks so that a machine
// shared with other work slows both alike.
constexpr int kBurst = 32;

void BM_Block(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0)), hop = static_cast<int>(state.range(1));
  Speex* speex = GetSpeex();
  if (speex == nullptr) {
    state.SkipWithError("libspeexdsp.so.1 cannot be loaded");
    return;
  }
  int usedRate = rate, usedHop = hop;
  if (aecInit(usedRate, usedHop) != 0) {
    state.SkipWithError("aecInit refused the rate or the hop");
    return;
  }
  SpeexEchoState* raw = speex->init(hop, rate * kMdfaecTailMs / 1000);
  speex->ctl(raw, SPEEX_ECHO_SET_SAMPLING_RATE, &usedRate);
  Signals s = MakeSignals(rate);
  const size_t blocks = s.far.size() / static_cast<size_t>(hop);
  std::vector<float> out(hop);
  std::vector<int16_t> out16(hop);

  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  size_t oursAt = 0, theirsAt = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBurst; ++i, oursAt = (oursAt + 1) % blocks) {
      const size_t at = oursAt * hop;
      aecProcess(s.far.data() + at, s.mic.data() + at, out.data());
      benchmark::ClobberMemory();
    }
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBurst; ++i, theirsAt = (theirsAt + 1) % blocks) {
      const size_t at = theirsAt * hop;
      speex->cancel(raw, s.mic16.data() + at, s.far16.data() + at, out16.data());
      benchmark::ClobberMemory();
    }
    const Clock::time_point end = Clock::now();
    ours += middle - start;
    theirs += end - middle;
  }
  const double calls = static_cast<double>(state.iterations()) * kBurst;
  const double oursNs = std::chrono::duration<double, std::nano>(ours).count() / calls;
  const double theirsNs = std::chrono::duration<double, std::nano>(theirs).count() / calls;
  const double blockNs = 1e9 * hop / rate;
  state.counters["aec_ns"] = oursNs;
  state.counters["speex_ns"] = theirsNs;
  state.counters["ratio"] = oursNs / theirsNs;
  state.counters["budget_pct"] = 100.0 * oursNs / blockNs;
  speex->destroy(raw);
  aecfInit();
}

BENCHMARK(BM_Block)->ArgNames({"rate", "hop"})->Args({16000, 128})->Args({32000, 256});

}  // namespace

BENCHMARK_MAIN();
