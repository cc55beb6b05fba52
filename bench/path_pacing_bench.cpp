// CPU time per second of audio of a running path, in the low-latency pacing
// (LOW_LATENCY "Yes": streams of one hop's period, each hop written as it is
// made) against the chunked one ("No": 100 ms chunks after a pre-roll, a
// pause after each), both in the same iteration of one process.
//
//   path_pacing_bench [--benchmark_filter=...]
//
// The engine runs through the exports on the simulated audio world with the
// fake media runtime's virtual devices; a thread of the benchmark plays the
// outside world in real time, in steps of 2 ms on the monotonic clock at a
// real-time priority above the paths' (as an audio server's threads run): the
// microphone's frames and what the speakers play (the echo reference), or
// what an application plays into the virtual speaker. The world and the fake
// do their part of the streams on the callers' threads, so the figures hold
// the library's work and its calls into the streams, not an audio server's
// (nor its client library's) work.
//
// Cases: the microphone path with the shipped configuration (the default
// suppressor, the echo canceller on) at 16000 and 32000 Hz, the same with
// the DTLN authors' models at 16000 Hz, and the speaker path with the
// shipped configuration at 16000 Hz.
//
// The measure: the process's CPU time less that of the benchmark's own two
// threads, over SIL_BENCH_SECONDS (default 10) seconds of audio after a
// second of warm-up, divided by the audio fed meanwhile; the two pacings
// take turns going first. Counters: chunked_ms and ll_ms (CPU milliseconds
// per second of audio), ll_over_chunked (their ratio; the target is at most
// 1.2). With SIL_BENCH_THREADS set, each window prints every thread's CPU
// milliseconds and waits (voluntary context switches) per second of audio
// on standard error. The shipped configuration and its models come from the
// build's system root (<build>/windows), the DTLN models from
// $SIL_DTLN_MODELS_DIR (default: the shared models folder beside the clone).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchPaths.h"
#include "FakeVirtualAudio.h"
#include "SILonnxLib.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "UniformNoise.h"
#include "engine/CSILonnxLib.h"
#include "engine/EngineForTesting.h"
#include "engine/GetEngine.h"
#include "platform/Audio.h"
#include "platform/sim/AudioWorld.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::DataFlow;
namespace fs = std::filesystem;

constexpr int kMicrophonePath = 0;
constexpr int kSpeakerPath = 1;
constexpr int kShippedModels = 0;
constexpr int kDtlnModels = 1;
constexpr auto kFeedStep = std::chrono::milliseconds(2);
constexpr int kFeederPriority = 5;  // round-robin; the paths ask for 4
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr int kStartSeconds = 20;
// The sink must have taken what was fed within this much (a chunk and some).
constexpr double kKeepUpSeconds = 0.3;
constexpr char kConfigPath[] = "System32/Orvane/SIL/Default.silcfg";

double WindowSeconds() {
  const char* env = std::getenv("SIL_BENCH_SECONDS");
  const double s = env ? std::atof(env) : 10.0;
  return s > 0.0 ? s : 10.0;
}

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The configuration text with each key's line replaced by the value given
// (appended when the text has no such line).
std::string WithSettings(const std::string& text, const std::map<std::string, std::string>& settings) {
  std::istringstream in(text);
  std::string out, line;
  std::map<std::string, bool> done;
  while (std::getline(in, line)) {
    const std::string key = line.substr(0, line.find(':'));
    const auto it = settings.find(key);
    if (it != settings.end() && line.find(':') != std::string::npos) {
      line = key + ":" + it->second;
      done[key] = true;
    }
    out += line + "\n";
  }
  for (const auto& [key, value] : settings) {
    if (!done[key]) out += key + ":" + value + "\n";
  }
  return out;
}

// The engine's lines on the standard output (endpoint lists, thread starts)
// go to /dev/null while it runs, so the benchmark's table stays readable.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// What each thread of the process has used, by thread id: CPU time and
// the times it gave the processor up (its sleeps and waits).
struct ThreadUse {
  uint64_t cpuNs = 0;
  uint64_t waits = 0;
};

std::map<int, ThreadUse> ThreadUses() {
  std::map<int, ThreadUse> out;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return out;
  while (const dirent* entry = readdir(tasks)) {
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    const std::string folder = "/proc/self/task/" + std::to_string(tid);
    ThreadUse use;
    std::ifstream(folder + "/schedstat") >> use.cpuNs;
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.waits = std::stoull(line.substr(24));
    }
    out[tid] = use;
  }
  closedir(tasks);
  return out;
}

struct PlayStream {
  platform::AudioClientRef client;
  platform::RenderClientRef render;
};

// A render stream of the benchmark's own on a listed endpoint, as an
// application plays: stereo float at `rate`.
bool OpenRender(platform::sim::AudioWorld& world, const std::wstring& id, int rate, PlayStream* out) {
  platform::EndpointEnumeratorRef enumerator;
  platform::EndpointCollectionRef renders;
  uint32_t count = 0;
  if (world.createEnumerator(&enumerator) != platform::kAudioOk ||
      enumerator->enumAudioEndpoints(DataFlow::Render, platform::kDeviceStateActive, &renders) != 0 ||
      renders->getCount(&count) != 0)
    return false;
  platform::EndpointRef endpoint;
  for (uint32_t i = 0; i < count; ++i) {
    platform::EndpointRef e;
    std::wstring eid;
    if (renders->item(i, &e) == 0 && e->getId(&eid) == 0 && eid == id) endpoint = e;
  }
  platform::WaveFormat f;
  if (!endpoint || endpoint->activateAudioClient(&out->client) != 0 || out->client->getMixFormat(&f) != 0)
    return false;
  f.samplesPerSec = static_cast<uint32_t>(rate);
  f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
  return f.isFloat() && f.channels == 2 &&
         out->client->initialize(platform::ShareMode::Shared, 0, 10000000, 0, f, nullptr) == 0 &&
         out->client->getRenderClient(&out->render) == 0 && out->client->start() == 0;
}

// The outside world in real time: the microphone's frames pushed into its
// capture queue (when there is a microphone to feed) and a far-end signal
// played into a render endpoint, both as many frames as the clock says are
// due, every kFeedStep.
class Feeder {
 public:
  Feeder(platform::sim::AudioWorld& world, int rate, bool microphone, platform::RenderClientRef render)
      : world_(world), rate_(rate), microphone_(microphone), render_(std::move(render)) {
    // A second of each signal, looped: noise and a tone, stereo.
    const std::vector<float> near = UniformNoise(static_cast<size_t>(rate), 1, -0.05f, 0.05f);
    const std::vector<float> far = UniformNoise(static_cast<size_t>(rate), 2, -0.1f, 0.1f);
    for (int i = 0; i < rate; ++i) {
      const float tone = 0.2f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / rate));
      near_.insert(near_.end(), 2, near[static_cast<size_t>(i)] + tone);
      far_.insert(far_.end(), 2, far[static_cast<size_t>(i)]);
    }
    thread_ = std::thread([this] { run(); });
    while (!clockReady_.load()) std::this_thread::yield();
  }
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  double cpuSeconds() const { return CpuSeconds(clock_); }
  uint64_t framesFed() const { return fed_.load(); }
  bool failed() const { return failed_.load(); }
  int threadId() const { return tid_; }

 private:
  void run() {
    // Real time, a step above the paths, as an audio server's own threads
    // run: its moments are the packets' moments.
    sched_param param{};
    param.sched_priority = kFeederPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0)
      std::fprintf(stderr,
                   "The feeder runs at normal priority: its packets come with the scheduler's jitter.\n");
    pthread_getcpuclockid(pthread_self(), &clock_);
    tid_ = static_cast<int>(gettid());
    clockReady_ = true;
    const auto start = Clock::now();
    auto next = start;
    uint64_t fed = 0;
    std::vector<float> slice;
    while (!stop_.load()) {
      next += kFeedStep;
      std::this_thread::sleep_until(next);
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
      const uint64_t due = static_cast<uint64_t>(elapsed.count()) * static_cast<uint64_t>(rate_) / 1000000;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(due - fed, static_cast<uint64_t>(rate_)));
      if (n == 0) continue;
      const size_t at = static_cast<size_t>(fed % static_cast<uint64_t>(rate_));
      if (microphone_) {
        slice.clear();
        for (uint32_t i = 0; i < n; ++i) {
          const size_t k = (at + i) % static_cast<size_t>(rate_) * 2;
          slice.insert(slice.end(), {near_[k], near_[k + 1]});
        }
        world_.pushCapture(L"mic", slice);
      }
      uint8_t* data = nullptr;
      if (render_->getBuffer(n, &data) != 0 || data == nullptr) {
        failed_ = true;
        return;
      }
      auto* out = reinterpret_cast<float*>(data);
      for (uint32_t i = 0; i < n; ++i) {
        const size_t k = (at + i) % static_cast<size_t>(rate_) * 2;
        out[2 * i] = far_[k];
        out[2 * i + 1] = far_[k + 1];
      }
      render_->releaseBuffer(n, 0);
      fed += n;
      fed_ = fed;
    }
  }

  platform::sim::AudioWorld& world_;
  const int rate_;
  const bool microphone_;
  const platform::RenderClientRef render_;
  std::vector<float> near_, far_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> clockReady_{false};
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> fed_{0};
  clockid_t clock_ = CLOCK_THREAD_CPUTIME_ID;
  int tid_ = 0;
};

struct Case {
  int path, models, rate;
};

struct Window {
  double cpuSeconds = 0.0;    // the library's threads
  double audioSeconds = 0.0;  // fed meanwhile
  std::string error;
};

// A simulated machine for one case: a microphone and speakers (the
// defaults), the fake media runtime, and a system root of its own holding
// the configuration under test and its models.
class PathBench {
 public:
  explicit PathBench(const Case& c) : case_(c) {
    platform::sim::SimEndpoint mic, spk;
    mic.id = L"mic";
    mic.friendlyName = L"Headset Mic";
    mic.flow = DataFlow::Capture;
    spk.id = L"spk";
    spk.friendlyName = L"Desk Speakers";
    world_.addEndpoint(mic);
    world_.addEndpoint(spk);
    world_.setDefault(DataFlow::Capture, L"mic");
    world_.setDefault(DataFlow::Render, L"spk");
    platform::installAudio(&world_);
    fs::create_directories(root_.path() / "tmp");
  }
  ~PathBench() {
    ResetEngineForTesting();
    platform::installAudio(nullptr);
  }
  PathBench(const PathBench&) = delete;
  PathBench& operator=(const PathBench&) = delete;

  // The configuration and its models in the system root; false (with the
  // reason) when a model is missing.
  bool Prepare(std::string* error) {
    const fs::path shipped = fs::path(bench::SystemRootDir()) / fs::path(kConfigPath).parent_path();
    std::ifstream in(shipped / "Default.silcfg", std::ios::binary);
    if (!in) {
      *error = "no shipped configuration in " + shipped.string();
      return false;
    }
    config_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::vector<fs::path> models = {shipped / "PMLN_model.onnx", shipped / "PMLN_model32.onnx"};
    if (case_.models == kDtlnModels) {
      models = {fs::path(bench::DtlnDir()) / "model_1.onnx", fs::path(bench::DtlnDir()) / "model_2.onnx"};
      config_ = WithSettings(
          config_,
          {{"MODEL_TYPE1", "DTLN"}, {"MODEL_NAME1", "model_1.onnx"}, {"MODEL_NAME2", "model_2.onnx"}});
    }
    const fs::path folder = root_.path() / fs::path(kConfigPath).parent_path();
    fs::create_directories(folder);
    for (const fs::path& m : models) {
      std::error_code failed;
      fs::copy_file(m, folder / m.filename(), fs::copy_options::overwrite_existing, failed);
      if (failed) {
        *error = "no model " + m.string();
        return false;
      }
    }
    return true;
  }

  // Starts the engine in one pacing, feeds it, measures one window, stops it.
  Window Run(bool lowLatency, bool showThreads) {
    Window w;
    QuietStdout quiet;
    ResetEngineForTesting();
    fake_.reset();
    world_.clearRendered(L"spk");
    root_.write(kConfigPath, WithSettings(config_, {{"LOW_LATENCY", lowLatency ? "Yes" : "No"}}));
    GetEngine()->disabled = false;  // the simulated machine has no suppression driver component
    const bool microphone = case_.path == kMicrophonePath;
    if (microphone) {
      UseDefaultAudioInputDevice(true);
    } else {
      UseDefaultAudioOutputDevice(true);
    }
    bool pacing = !lowLatency;
    if (StartAudioNoiseSupressionProcess() != 0 || StartAudioNoiseSupression(case_.path) != 0 ||
        GetLowLatencyPacing(&pacing) != 0 || pacing != lowLatency ||
        (case_.rate != 16000 && SetSamplingRate(case_.rate) != 0)) {
      w.error = "the engine did not start in the pacing asked for";
      return Stop(w);
    }
    const std::wstring source =
        microphone ? L"mic" : world_.virtualDeviceId(platform::VirtualDeviceKind::Speaker);
    const auto started = [&] {
      const auto streams = world_.streams(source);
      return !streams.empty() && streams.back().started &&
             streams.back().format.samplesPerSec == static_cast<uint32_t>(case_.rate) &&
             (streams.back().periodFrames != 0) == lowLatency;
    };
    if (source.empty() || !WaitFor(started, kStartSeconds)) {
      w.error = "the path did not start";
      return Stop(w);
    }
    // The microphone path's echo reference is what the speakers play; the
    // speaker path's source is what an application plays into the virtual
    // speaker.
    PlayStream played;
    if (!OpenRender(world_, microphone ? std::wstring(L"spk") : source, case_.rate, &played)) {
      w.error = "no render stream for the far end";
      return Stop(w);
    }
    const std::wstring sink = microphone ? world_.virtualFeedId() : L"spk";
    {
      Feeder feeder(world_, case_.rate, microphone, played.render);
      std::this_thread::sleep_for(kWarmUp);
      const clockid_t self = CLOCK_THREAD_CPUTIME_ID;
      const uint64_t fed0 = feeder.framesFed();
      const size_t sink0 = world_.renderedFrames(sink);
      const std::map<int, ThreadUse> threads0 = showThreads ? ThreadUses() : std::map<int, ThreadUse>();
      const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), feeder0 = feeder.cpuSeconds(),
                   main0 = CpuSeconds(self);
      std::this_thread::sleep_for(std::chrono::duration<double>(WindowSeconds()));
      const double process1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), feeder1 = feeder.cpuSeconds(),
                   main1 = CpuSeconds(self);
      const uint64_t fed1 = feeder.framesFed();
      const size_t sink1 = world_.renderedFrames(sink);
      w.cpuSeconds = (process1 - process0) - (feeder1 - feeder0) - (main1 - main0);
      w.audioSeconds = static_cast<double>(fed1 - fed0) / case_.rate;
      const double sunk = static_cast<double>(sink1 - sink0) / case_.rate;
      if (feeder.failed()) {
        w.error = "the far end could not be played";
      } else if (std::fabs(sunk - w.audioSeconds) > kKeepUpSeconds) {
        w.error = "the path did not keep up: " + std::to_string(sunk) + " s out for " +
                  std::to_string(w.audioSeconds) + " s in";
      }
      if (showThreads) PrintThreads(threads0, ThreadUses(), feeder.threadId(), lowLatency, w.audioSeconds);
    }
    return Stop(w);
  }

 private:
  Window Stop(Window w) {
    KillAudioNoiseSupressionProcess();
    ResetEngineForTesting();
    return w;
  }

  // Per second of audio: each thread's CPU milliseconds and waits.
  static void PrintThreads(const std::map<int, ThreadUse>& before, const std::map<int, ThreadUse>& after,
                           int feeder, bool lowLatency, double audioSeconds) {
    const int main = static_cast<int>(gettid());
    std::fprintf(stderr, "%s:", lowLatency ? "low latency" : "chunked");
    for (const auto& [tid, use] : after) {
      const auto it = before.find(tid);
      const ThreadUse start = it != before.end() ? it->second : ThreadUse();
      const double ms = static_cast<double>(use.cpuNs - start.cpuNs) / 1e6 / audioSeconds;
      if (ms < 0.05) continue;
      std::fprintf(stderr, "  %d%s %.2f ms, %.0f waits", tid,
                   tid == main     ? " (main)"
                   : tid == feeder ? " (feeder)"
                                   : "",
                   ms, static_cast<double>(use.waits - start.waits) / audioSeconds);
    }
    std::fprintf(stderr, " per second of audio\n");
  }

  const Case case_;
  TempFolder root_;
  const ScopedEnv systemRoot_{"SystemRoot", root_.path().string()};
  const ScopedEnv tmp_{"TMPDIR", (root_.path() / "tmp").string()};
  const ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};  // the user's temporary folder under TMPDIR
  platform::sim::AudioWorld world_;
  FakeVirtualAudio fake_;
  std::string config_;
};

void BM_PathPacing(benchmark::State& state) {
  const Case c{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
               static_cast<int>(state.range(2))};
  const bool showThreads = std::getenv("SIL_BENCH_THREADS") != nullptr;
  PathBench bench(c);
  std::string error;
  if (!bench.Prepare(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // CPU and audio seconds per pacing, summed over the iterations.
  double cpu[2] = {0.0, 0.0}, audio[2] = {0.0, 0.0};
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool lowLatency = (turn + k) % 2 == 1;
      const Window w = bench.Run(lowLatency, showThreads);
      if (!w.error.empty()) {
        state.SkipWithError(((lowLatency ? "low latency: " : "chunked: ") + w.error).c_str());
        return;
      }
      cpu[lowLatency] += w.cpuSeconds;
      audio[lowLatency] += w.audioSeconds;
    }
    ++turn;
  }
  const double chunked = cpu[0] / audio[0] * 1e3, ll = cpu[1] / audio[1] * 1e3;
  state.counters["chunked_ms"] = chunked;
  state.counters["ll_ms"] = ll;
  state.counters["ll_over_chunked"] = ll / chunked;
  state.SetLabel(std::string(c.path == kMicrophonePath ? "microphone" : "speaker") + " path, " +
                 (c.models == kDtlnModels ? "DTLN" : "shipped models") + ", " + std::to_string(c.rate) +
                 " Hz");
}
BENCHMARK(BM_PathPacing)
    ->ArgNames({"path", "models", "rate"})
    ->Args({kMicrophonePath, kShippedModels, 16000})
    ->Args({kMicrophonePath, kShippedModels, 32000})
    ->Args({kMicrophonePath, kDtlnModels, 16000})
    ->Args({kSpeakerPath, kShippedModels, 16000})
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
