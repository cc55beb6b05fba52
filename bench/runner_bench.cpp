// Per-hop cost of the model runner against the bare model runs it contains,
// measured in the same loop on the same buffers, on one core.
//
//   runner_bench [--benchmark_filter=...]
//
// Cases: DTLN 16 kHz, the default PMLN models (trained) at 16 and 32 kHz,
// the 16 kHz one mixed with the input at 50 % strength, and the classical
// PMLN suppressor at 16 and 32 kHz.
//
// BM_AgainstDtln runs a case and DTLN in turns, kAgainstHops hops of each
// per round, and gives the ratio of their median hop times (against_dtln):
// on a shared machine a load that comes and goes meets both alike, where
// two benchmarks one after the other can meet it in one only.
//
// Counters: bare_us (the Run calls alone), overhead_pct (the rest of the hop
// against them), fft_pct (the hop's forward and inverse transform run once
// more right after it, warm, against the Run calls: the floor under
// overhead_pct), rtf (time per hop / hop duration), and for the memory
// benchmark heap_kib and rss_kib of one initialised runner. Models: the DTLN
// authors' models from $SIL_DTLN_MODELS_DIR (default: the shared models
// folder beside the clone) and the default suppressors from $SIL_MODELS_DIR
// (default: <build>/models).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchPaths.h"
#include "DTLN-onnx.h"
#include "OrtLoader.h"
#include "platform/WideText.h"

namespace {

using bench::DtlnDir;
using bench::ModelsDir;

struct BenchCase {
  int type, rate, blockLen, blockShift;
  std::string model1, model2;
  float strength;  // below 1: the hop is mixed with the input
  const char* name;
};

BenchCase Case(int index) {
  const std::string dtln = DtlnDir(), models = ModelsDir();
  const BenchCase cases[] = {
      {kModelTypeDTLN, 16000, 512, 128, dtln + "/model_1.onnx", dtln + "/model_2.onnx", 1.0f, "DTLN"},
      {kModelTypePMLN, 16000, 512, 128, models + "/PMLN_model.onnx", "", 1.0f, "PMLN default"},
      {kModelTypePMLN, 32000, 1024, 256, models + "/PMLN_model32.onnx", "", 1.0f, "PMLN default"},
      {kModelTypePMLN, 16000, 512, 128, models + "/PMLN_model.onnx", "", 0.5f, "PMLN default"},
      {kModelTypePMLN, 16000, 512, 128, models + "/PMLN_classical.onnx", "", 1.0f, "PMLN classical"},
      {kModelTypePMLN, 32000, 1024, 256, models + "/PMLN_classical32.onnx", "", 1.0f, "PMLN classical"},
  };
  return cases[index];
}

std::unique_ptr<DTLNRunner> MakeRunner(const BenchCase& c, std::string* error) {
  const OrtApi* api = LoadOrtApi(error);
  if (!api) return nullptr;
  auto runner = std::make_unique<DTLNRunner>(false, api, c.blockLen, c.blockShift, false, c.type, stderr);
  const std::wstring p1 = platform::WidenUtf8(c.model1), p2 = platform::WidenUtf8(c.model2);
  if (runner->InitForModelType(p1.c_str(), c.model2.empty() ? nullptr : p2.c_str(), 0) != kRunnerOk) {
    *error = "the runner cannot be initialised from " + c.model1;
    return nullptr;
  }
  return runner;
}

// The Run calls a hop of this runner makes, on its own tensors.
void BareRuns(DTLNRunner& r) {
  const bool v1_1 = r.modelType == kModelTypePMLN || r.modelType == kModelTypePM2LN;
  OrtStatus* s = r.ortApi->Run(r.pSession_1, v1_1 ? r.runOpts : nullptr, r.inputNames_S1.data(),
                               r.inputTensors_S1.data(), 2, r.outputNames_S1.data(), 2, r.outputTensors_S1.data());
  if (s) r.ortApi->ReleaseStatus(s);
  if (r.pSession_2) {
    s = r.ortApi->Run(r.pSession_2, nullptr, r.inputNames_S2.data(), r.inputTensors_S2.data(), 2,
                      r.outputNames_S2.data(), 2, r.outputTensors_S2.data());
    if (s) r.ortApi->ReleaseStatus(s);
  }
}

void BM_RunnerHop(benchmark::State& state) {
  const BenchCase c = Case(static_cast<int>(state.range(0)));
  std::string error;
  auto runner = MakeRunner(c, &error);
  if (!runner) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::mt19937 generator(1);
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  std::vector<float> input(static_cast<size_t>(c.blockShift) * 64), output(c.blockShift);
  for (float& x : input) x = uniform(generator);
  using Clock = std::chrono::steady_clock;
  double hopSeconds = 0.0, bareSeconds = 0.0, transformSeconds = 0.0;
  size_t at = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    runner->ProcessForModelType(&input[at], output.data(), c.strength);
    const auto t1 = Clock::now();
    // The hop's two transforms again, with the caches the hop left: the
    // least any hop of this block length costs beside its model runs. Both
    // buffers they write are rewritten by the next hop before being read.
    fftForward(runner->fft, runner->in_block, runner->in_blockFFT, c.blockLen);
    fftInverse(runner->fft, runner->out_blockFFT, runner->estimated_block, c.blockLen);
    const auto t2 = Clock::now();
    BareRuns(*runner);
    const auto t3 = Clock::now();
    const double hop = std::chrono::duration<double>(t1 - t0).count();
    hopSeconds += hop;
    transformSeconds += std::chrono::duration<double>(t2 - t1).count();
    bareSeconds += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(hop);
    at = (at + c.blockShift) % input.size();
    benchmark::DoNotOptimize(output.data());
  }
  const double n = static_cast<double>(state.iterations());
  const double hopDuration = static_cast<double>(c.blockShift) / c.rate;
  state.counters["bare_us"] = bareSeconds / n * 1e6;
  state.counters["overhead_pct"] = (hopSeconds / bareSeconds - 1.0) * 100.0;
  state.counters["fft_pct"] = transformSeconds / bareSeconds * 100.0;
  state.counters["rtf"] = hopSeconds / n / hopDuration;
  state.SetLabel(
      std::string(c.name) + " " + std::to_string(c.rate) + " Hz " + std::to_string(c.blockLen) + "/" +
      std::to_string(c.blockShift) +
      (c.strength < 1.0f ? " strength " + std::to_string(static_cast<int>(c.strength * 100)) + "%" : ""));
}
BENCHMARK(BM_RunnerHop)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMicrosecond);

constexpr int kAgainstHops = 200;
constexpr int kAgainstRounds = 60;

// Mean time per hop of kAgainstHops hops of runner over input, from at.
double TimedHops(DTLNRunner& runner, const BenchCase& c, const std::vector<float>& input,
                 std::vector<float>& output, size_t& at) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int h = 0; h < kAgainstHops; ++h) {
    runner.ProcessForModelType(&input[at], output.data(), c.strength);
    at = (at + c.blockShift) % input.size();
  }
  benchmark::DoNotOptimize(output.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kAgainstHops;
}

double Median(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return x[x.size() / 2];
}

void BM_AgainstDtln(benchmark::State& state) {
  const BenchCase c = Case(static_cast<int>(state.range(0))), d = Case(0);
  std::string error;
  auto runner = MakeRunner(c, &error);
  auto dtln = runner ? MakeRunner(d, &error) : nullptr;
  if (!runner || !dtln) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::mt19937 generator(1);
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  // Both runners take hops of their own length from one signal.
  std::vector<float> input(static_cast<size_t>(c.blockShift) * d.blockShift * 4), output(c.blockShift),
      dtlnOutput(d.blockShift);
  for (float& x : input) x = uniform(generator);
  std::vector<double> ours, theirs;
  size_t at = 0, dtlnAt = 0;
  for (auto _ : state) {
    for (int round = 0; round < kAgainstRounds; ++round) {
      theirs.push_back(TimedHops(*dtln, d, input, dtlnOutput, dtlnAt));
      ours.push_back(TimedHops(*runner, c, input, output, at));
    }
  }
  const double oursUs = Median(ours) * 1e6, theirsUs = Median(theirs) * 1e6;
  state.counters["hop_us"] = oursUs;
  state.counters["dtln_hop_us"] = theirsUs;
  state.counters["against_dtln"] = oursUs / theirsUs;
  state.SetLabel(
      std::string(c.name) + " " + std::to_string(c.rate) + " Hz" +
      (c.strength < 1.0f ? " strength " + std::to_string(static_cast<int>(c.strength * 100)) + "%" : ""));
}
BENCHMARK(BM_AgainstDtln)->DenseRange(1, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

long RssKib() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_RunnerMemory(benchmark::State& state) {
  const BenchCase c = Case(static_cast<int>(state.range(0)));
  std::string error;
  // Load the runtime and the math library once before measuring, so the
  // figures are those of one more runner in a running process.
  auto warm = MakeRunner(c, &error);
  if (!warm) {
    state.SkipWithError(error.c_str());
    return;
  }
  double heap = 0.0, rss = 0.0;
  for (auto _ : state) {
    const struct mallinfo2 before = mallinfo2();
    const long rssBefore = RssKib();
    auto runner = MakeRunner(c, &error);
    const struct mallinfo2 after = mallinfo2();
    heap = static_cast<double>((after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd)) / 1024.0;
    rss = static_cast<double>(RssKib() - rssBefore);
    benchmark::DoNotOptimize(runner.get());
  }
  state.counters["heap_kib"] = heap;
  state.counters["rss_kib"] = rss;
}
BENCHMARK(BM_RunnerMemory)->ArgsProduct({{0, 1, 2, 4, 5}})->Iterations(3)->Unit(benchmark::kMillisecond);

// What a model adds to a tool's start: a runner made and initialised from its
// file (the runtime already loaded, as for the second model of a process), and
// its first hop.
void BM_RunnerStartup(benchmark::State& state) {
  const BenchCase c = Case(static_cast<int>(state.range(0)));
  std::string error;
  if (!MakeRunner(c, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<float> input(c.blockShift, 0.1f), output(c.blockShift);
  using Clock = std::chrono::steady_clock;
  double initSeconds = 0.0, firstSeconds = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto runner = MakeRunner(c, &error);
    const auto t1 = Clock::now();
    runner->ProcessForModelType(input.data(), output.data(), c.strength);
    const auto t2 = Clock::now();
    initSeconds += std::chrono::duration<double>(t1 - t0).count();
    firstSeconds += std::chrono::duration<double>(t2 - t0).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["init_ms"] = initSeconds / n * 1e3;
  state.counters["first_hop_ms"] = firstSeconds / n * 1e3;
  state.SetLabel(std::string(c.name) + " " + std::to_string(c.rate) + " Hz");
}
BENCHMARK(BM_RunnerStartup)
    ->ArgsProduct({{0, 1, 2, 4, 5}})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// One core: the first processor this process may run on, unless
// SIL_BENCH_CPU names another.
int main(int argc, char** argv) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    int cpu = -1;
    if (const char* env = std::getenv("SIL_BENCH_CPU")) cpu = std::atoi(env);
    for (int i = 0; cpu < 0 && i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &allowed)) cpu = i;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) perror("sched_setaffinity");
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
