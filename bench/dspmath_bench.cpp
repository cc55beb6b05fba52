// Signal math against its baselines, in one run:
//   - fftForward + fftInverse (through the math library) against FFTW's own
//     r2c + c2r on the same buffers, plans made once (target ratio <= 1.10);
//   - each vector operation against a plain scalar loop on the same data.
// The summary at the end prints every ratio (ours / baseline, lower is better);
// on a shared machine run with --benchmark_repetitions=5 for medians.
//
// FFTW is reached through dlopen so that this benchmark needs no link of its
// own beyond the library's objects; the math library loads the same FFTW.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "UniformNoise.h"
#include "dspmath.h"

namespace {

struct Fftw {
  decltype(&fftwf_plan_dft_r2c_1d) planR2c = nullptr;
  decltype(&fftwf_plan_dft_c2r_1d) planC2r = nullptr;
  decltype(&fftwf_execute) execute = nullptr;
  decltype(&fftwf_destroy_plan) destroy = nullptr;
  decltype(&fftwf_malloc) allocate = nullptr;
  decltype(&fftwf_free) release = nullptr;

  bool Load() {
    void* library = dlopen("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    planR2c = reinterpret_cast<decltype(planR2c)>(dlsym(library, "fftwf_plan_dft_r2c_1d"));
    planC2r = reinterpret_cast<decltype(planC2r)>(dlsym(library, "fftwf_plan_dft_c2r_1d"));
    execute = reinterpret_cast<decltype(execute)>(dlsym(library, "fftwf_execute"));
    destroy = reinterpret_cast<decltype(destroy)>(dlsym(library, "fftwf_destroy_plan"));
    allocate = reinterpret_cast<decltype(allocate)>(dlsym(library, "fftwf_malloc"));
    release = reinterpret_cast<decltype(release)>(dlsym(library, "fftwf_free"));
    return planR2c && planC2r && execute && destroy && allocate && release;
  }
};

// Null when FFTW cannot be loaded.
Fftw* GetFftw() {
  static Fftw fftw;
  static const bool loaded = fftw.Load();
  return loaded ? &fftw : nullptr;
}

std::vector<float> Noise(size_t n, unsigned seed, float low = -1.0f, float high = 1.0f) {
  return UniformNoise(n, seed, low, high);
}

// 64-byte aligned floats, as both sides get them.
struct AlignedFloats {
  explicit AlignedFloats(size_t n) : data(static_cast<float*>(std::aligned_alloc(64, (n * 4 + 63) / 64 * 64))) {}
  ~AlignedFloats() { std::free(data); }
  float* data;
};

// Ours and FFTW's on the same buffers, alternating in bursts of kBurst round
// trips so that a machine shared with other work slows both alike; the
// counters give each side's time per round trip and their ratio.
constexpr int kBurst = 32;

void BM_RoundTrip(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  FFTContext context;
  if (initFFT(context, n) != DSP_OK) {
    state.SkipWithError("initFFT failed (libippANS.so missing?)");
    return;
  }
  Fftw& fftw = *GetFftw();
  AlignedFloats in(n), spectrum(n + 2), out(n);
  auto complexOf = [](float* p) { return reinterpret_cast<fftwf_complex*>(p); };
  fftwf_plan forward = fftw.planR2c(n, in.data, complexOf(spectrum.data), FFTW_MEASURE);
  fftwf_plan inverse = fftw.planC2r(n, complexOf(spectrum.data), out.data, FFTW_MEASURE);
  const std::vector<float> noise = Noise(n, 1);
  std::copy(noise.begin(), noise.end(), in.data);  // after planning, which overwrites the arrays

  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
      fftForward(context, in.data, spectrum.data, n);
      fftInverse(context, spectrum.data, out.data, n);
      benchmark::ClobberMemory();
    }
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
      fftw.execute(forward);
      fftw.execute(inverse);  // destroys the spectrum; the next forward writes it again
      benchmark::ClobberMemory();
    }
    const Clock::time_point end = Clock::now();
    ours += middle - start;
    theirs += end - middle;
  }
  const double trips = static_cast<double>(state.iterations()) * kBurst;
  const double oursNs = std::chrono::duration<double, std::nano>(ours).count() / trips;
  const double theirsNs = std::chrono::duration<double, std::nano>(theirs).count() / trips;
  state.counters["dspmath_ns"] = oursNs;
  state.counters["fftw_ns"] = theirsNs;
  state.counters["ratio"] = oursNs / theirsNs;
  fftw.destroy(forward);
  fftw.destroy(inverse);
}

// Each direction alone, to see where a difference comes from.
void BM_Dspmath_Direction(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool inverse = state.range(1) != 0;
  FFTContext context;
  if (initFFT(context, n) != DSP_OK) {
    state.SkipWithError("initFFT failed (libippANS.so missing?)");
    return;
  }
  AlignedFloats real(n), spectrum(n + 2);
  const std::vector<float> noise = Noise(n, 1);
  std::copy(noise.begin(), noise.end(), real.data);
  fftForward(context, real.data, spectrum.data, n);
  for (auto _ : state) {
    if (inverse) {
      fftInverse(context, spectrum.data, real.data, n);
    } else {
      fftForward(context, real.data, spectrum.data, n);
    }
    benchmark::ClobberMemory();
  }
}

void BM_Fftw_Direction(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool inverse = state.range(1) != 0;
  Fftw& fftw = *GetFftw();
  AlignedFloats real(n), spectrum(n + 2), scratch(n + 2);
  auto complexOf = [](float* p) { return reinterpret_cast<fftwf_complex*>(p); };
  fftwf_plan forward = fftw.planR2c(n, real.data, complexOf(spectrum.data), FFTW_MEASURE);
  fftwf_plan backward = fftw.planC2r(n, complexOf(scratch.data), real.data, FFTW_MEASURE);
  const std::vector<float> noise = Noise(n, 1);
  std::copy(noise.begin(), noise.end(), real.data);
  fftw.execute(forward);
  for (auto _ : state) {
    if (inverse) {
      // c2r destroys its input: give it a fresh copy, as the library does.
      std::copy(spectrum.data, spectrum.data + n + 2, scratch.data);
      fftw.execute(backward);
    } else {
      fftw.execute(forward);
    }
    benchmark::ClobberMemory();
  }
  fftw.destroy(forward);
  fftw.destroy(backward);
}

BENCHMARK(BM_RoundTrip)->Arg(512)->Arg(1024);
BENCHMARK(BM_Dspmath_Direction)->ArgsProduct({{512, 1024}, {0, 1}});
BENCHMARK(BM_Fftw_Direction)->ArgsProduct({{512, 1024}, {0, 1}});

// Vector operations on 513 elements (the bins of a 1024-point block).
constexpr int kElements = 513;

struct VectorData {
  std::vector<float> a = Noise(2 * kElements, 2, 0.5f, 2.0f);
  std::vector<float> b = Noise(2 * kElements, 3, 0.5f, 2.0f);
  std::vector<float> out = std::vector<float>(2 * kElements);
};

enum class Op { kMultiply, kMultiplyConstant, kAddConstant, kDivide, kMagnitude, kPhase, kMulByReal };

int RunOurs(FFTContext& c, Op op, VectorData& d) {
  switch (op) {
    case Op::kMultiply: return vectorMultiply(c, d.a.data(), d.b.data(), d.out.data(), kElements);
    case Op::kMultiplyConstant: return vectorMultiplyConstant(c, d.a.data(), 0.5f, d.out.data(), kElements);
    case Op::kAddConstant: return vectorAddConstant(c, d.a.data(), 0.5f, d.out.data(), kElements);
    case Op::kDivide: return vectorDivide(c, d.a.data(), d.b.data(), d.out.data(), kElements);
    case Op::kMagnitude: return vectorComplexMagnitude(c, d.a.data(), d.out.data(), kElements);
    case Op::kPhase: return vectorComplexPhase(c, d.a.data(), d.out.data(), kElements);
    case Op::kMulByReal: return vectorComplexMulByReal(c, d.b.data(), d.a.data(), d.out.data(), kElements);
  }
  return -1;
}

// The plain loops, one element at a time, kept out of line and unvectorised
// so they stand for the arithmetic without the library.
__attribute__((noinline, optimize("no-tree-vectorize"))) void RunScalar(Op op, VectorData& d) {
  const float* a = d.a.data();
  const float* b = d.b.data();
  float* out = d.out.data();
  switch (op) {
    case Op::kMultiply:
      for (int i = 0; i < kElements; ++i) out[i] = a[i] * b[i];
      break;
    case Op::kMultiplyConstant:
      for (int i = 0; i < kElements; ++i) out[i] = a[i] * 0.5f;
      break;
    case Op::kAddConstant:
      for (int i = 0; i < kElements; ++i) out[i] = a[i] + 0.5f;
      break;
    case Op::kDivide:
      for (int i = 0; i < kElements; ++i) out[i] = b[i] / a[i];
      break;
    case Op::kMagnitude:
      for (int i = 0; i < kElements; ++i) out[i] = std::sqrt(a[2 * i] * a[2 * i] + a[2 * i + 1] * a[2 * i + 1]);
      break;
    case Op::kPhase:
      for (int i = 0; i < kElements; ++i) out[i] = std::atan2(a[2 * i + 1], a[2 * i]);
      break;
    case Op::kMulByReal:
      for (int i = 0; i < kElements; ++i) {
        out[2 * i] = b[i] * a[2 * i];
        out[2 * i + 1] = b[i] * a[2 * i + 1];
      }
      break;
  }
}

void BM_Vector_Dspmath(benchmark::State& state, Op op) {
  FFTContext context;
  if (initFFT(context, 1024) != DSP_OK) {
    state.SkipWithError("initFFT failed (libippANS.so missing?)");
    return;
  }
  VectorData data;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunOurs(context, op, data));
    benchmark::ClobberMemory();
  }
}

void BM_Vector_Scalar(benchmark::State& state, Op op) {
  VectorData data;
  for (auto _ : state) {
    RunScalar(op, data);
    benchmark::ClobberMemory();
  }
}

#define VECTOR_PAIR(name, op)                                       \
  BENCHMARK_CAPTURE(BM_Vector_Dspmath, name, op)->Arg(kElements); \
  BENCHMARK_CAPTURE(BM_Vector_Scalar, name, op)->Arg(kElements);
VECTOR_PAIR(vectorMultiply, Op::kMultiply)
VECTOR_PAIR(vectorMultiplyConstant, Op::kMultiplyConstant)
VECTOR_PAIR(vectorAddConstant, Op::kAddConstant)
VECTOR_PAIR(vectorDivide, Op::kDivide)
VECTOR_PAIR(vectorComplexMagnitude, Op::kMagnitude)
VECTOR_PAIR(vectorComplexPhase, Op::kPhase)
VECTOR_PAIR(vectorComplexMulByReal, Op::kMulByReal)

// Collects the CPU time per iteration of every benchmark for the summary: the
// median when the run has repetitions (--benchmark_repetitions), else the run.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      auto& table = median ? medians : singles;
      table[name] = run.GetAdjustedCPUTime();
      for (const auto& counter : run.counters) table[name + ":" + counter.first] = counter.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  bool Find(const std::string& name, double* time) const {
    auto it = medians.find(name);
    if (it == medians.end()) it = singles.find(name);
    if (it == singles.end()) return false;
    *time = it->second;
    return true;
  }

 private:
  std::map<std::string, double> medians, singles;
};

void PrintRatio(const SummaryReporter& reporter, const std::string& ours, const std::string& baseline,
                const char* label) {
  double a = 0, b = 0;
  if (!reporter.Find(ours, &a) || !reporter.Find(baseline, &b)) return;
  std::printf("  %-40s %10.1f ns vs %10.1f ns   ratio %.3f\n", label, a, b, a / b);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (GetFftw() == nullptr) {
    std::fprintf(stderr, "libfftw3f.so.3 not found\n");
    return 1;
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nRatios (ours / baseline, CPU time per iteration):\n");
  for (const char* n : {"512", "1024"}) {
    const std::string name = std::string("BM_RoundTrip/") + n;
    PrintRatio(reporter, name + ":dspmath_ns", name + ":fftw_ns",
               (std::string("fftForward+fftInverse ") + n + " vs FFTW r2c+c2r").c_str());
  }
  for (const char* args : {"512/0", "1024/0", "512/1", "1024/1"}) {
    const bool inverse = args[std::string(args).size() - 1] == '1';
    PrintRatio(reporter, std::string("BM_Dspmath_Direction/") + args, std::string("BM_Fftw_Direction/") + args,
               (std::string(inverse ? "fftInverse " : "fftForward ") + std::string(args).substr(0, std::string(args).find('/')) +
                (inverse ? " vs FFTW c2r on a copy" : " vs FFTW r2c")).c_str());
  }
  for (const char* op : {"vectorMultiply", "vectorMultiplyConstant", "vectorAddConstant", "vectorDivide",
                         "vectorComplexMagnitude", "vectorComplexPhase", "vectorComplexMulByReal"}) {
    const std::string suffix = std::string(op) + "/513";
    PrintRatio(reporter, "BM_Vector_Dspmath/" + suffix, "BM_Vector_Scalar/" + suffix,
               (std::string(op) + " vs scalar loop").c_str());
  }
  benchmark::Shutdown();
  return 0;
}
