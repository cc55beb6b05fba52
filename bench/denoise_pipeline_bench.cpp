// A 60 s file through sil-denoise's file job with the DTLN authors' models,
// DTLN's two stages on one thread and then overlapped on two, in the same
// iteration on the same two cores; the outputs must be the same bytes.
//
//   denoise_pipeline_bench [--benchmark_filter=...]
//
// Counters: one_thread_s and pipelined_s (the whole job: reading, runner
// initialisation, processing, writing), ratio (pipelined / one thread; the
// target is at most 0.7). Models from $SIL_DTLN_MODELS_DIR (default: the
// shared models folder beside the clone). Cores: the first two this process
// may run on, unless SIL_BENCH_CPUS names two ("3,4").
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchPaths.h"
#include "DTLN-onnx.h"
#include "FileJob.h"
#include "OrtLoader.h"
#include "platform/WideText.h"

namespace {

constexpr int kRate = 16000;
constexpr int kSeconds = 60;

using bench::DtlnDir;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_DtlnFile60s(benchmark::State& state) {
  const std::string m1 = DtlnDir() + "/model_1.onnx", m2 = DtlnDir() + "/model_2.onnx";
  if (!std::ifstream(m1).good() || !std::ifstream(m2).good()) {
    state.SkipWithError(("the DTLN models are not in " + DtlnDir()).c_str());
    return;
  }
  std::string error;
  const OrtApi* api = LoadOrtApi(&error);
  if (!api) {
    state.SkipWithError(error.c_str());
    return;
  }
  // Noise with a slow tone: the models' cost does not depend on content.
  std::mt19937 generator(1);
  std::uniform_real_distribution<float> uniform(-0.1f, 0.1f);
  std::vector<float> signal(kRate * kSeconds);
  for (size_t i = 0; i < signal.size(); ++i) {
    signal[i] = uniform(generator) + 0.2f * static_cast<float>(std::sin(2 * M_PI * 220.0 * i / kRate));
  }
  char folder[] = "/tmp/sil-pipeline-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string input = std::string(folder) + "/in.wav";
  if (!WriteWaveAudio(input, kRate, SampleFormat::kFloat32, 0, {signal}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }

  DenoiseOptions options;
  options.modelType = "DTLN";
  std::map<int, RunnerSettings> settings;
  RunnerSettings& s = settings[kRate];
  s.modelType = kModelTypeDTLN;
  s.path1 = platform::WidenUtf8(m1);
  s.path2 = platform::WidenUtf8(m2);
  s.blockLen = 512;
  s.blockShift = 128;
  FILE* quiet = std::fopen("/dev/null", "w");
  JobContext context;
  context.options = &options;
  context.api = api;
  context.settings = &settings;
  context.runnerLog = quiet;

  using Clock = std::chrono::steady_clock;
  double one = 0, two = 0;
  for (auto _ : state) {
    std::string outputs[2];
    double* totals[2] = {&one, &two};
    for (int pipelined = 0; pipelined < 2; ++pipelined) {
      context.pipelined = pipelined == 1;
      outputs[pipelined] = std::string(folder) + (pipelined ? "/two.wav" : "/one.wav");
      const auto t0 = Clock::now();
      const FileOutcome outcome = DenoiseFile(input, outputs[pipelined], context);
      *totals[pipelined] += std::chrono::duration<double>(Clock::now() - t0).count();
      if (!outcome.ok) {
        state.SkipWithError(outcome.reason.c_str());
        break;
      }
    }
    if (Bytes(outputs[0]) != Bytes(outputs[1])) state.SkipWithError("the pipelined output differs");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["one_thread_s"] = one / n;
  state.counters["pipelined_s"] = two / n;
  state.counters["ratio"] = two / one;
  std::fclose(quiet);
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}
BENCHMARK(BM_DtlnFile60s)->Iterations(3)->Unit(benchmark::kSecond);

// Two cores: SIL_BENCH_CPUS ("3,4") or the first two allowed.
void PinToTwoCores() {
  cpu_set_t allowed, two;
  CPU_ZERO(&two);
  int found = 0;
  if (const char* env = std::getenv("SIL_BENCH_CPUS")) {
    int a = -1, b = -1;
    if (std::sscanf(env, "%d,%d", &a, &b) == 2) {
      CPU_SET(a, &two);
      CPU_SET(b, &two);
      found = 2;
    }
  } else if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    for (int i = 0; i < CPU_SETSIZE && found < 2; ++i) {
      if (CPU_ISSET(i, &allowed)) {
        CPU_SET(i, &two);
        ++found;
      }
    }
  }
  if (found == 2 && sched_setaffinity(0, sizeof(two), &two) != 0) perror("sched_setaffinity");
}

}  // namespace

int main(int argc, char** argv) {
  PinToTwoCores();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
