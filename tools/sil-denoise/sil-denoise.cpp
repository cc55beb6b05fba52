// sil-denoise: runs WAV files through the noise suppression runner offline.
//
//   sil-denoise [options] in.wav out.wav
//   sil-denoise [options] -o OUTDIR in1.wav [in2.wav ...]
//
// The runners and their model come from the configuration (Default.silcfg
// in the configuration folder, or --config) read with the configuration
// rules, or from model options; no engine is built. Each channel of a file
// is resampled to the model's rate, runs through a runner of its own and is
// resampled back; the output keeps the input's rate, channel count and
// sample format and, unless --keep-delay, lines up with it. Files run in
// parallel (--jobs), each failure reported by the file's name while the
// others go on. Exit status 0 when every file was written, 1 when any
// failed (or nothing could start), 2 for a bad command line.
#include <sched.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Batch.h"
#include "DTLN-onnx.h"
#include "DenoiseOptions.h"
#include "FileJob.h"
#include "IPPImportTable.h"
#include "OrtLoader.h"
#include "OutputFiles.h"
#include "Progress.h"
#include "RunnerSettings.h"
#include "Spectrogram.h"
#include "WavAudio.h"
#include "engine/ModelType.h"
#include "platform/WideText.h"

namespace {

using Clock = std::chrono::steady_clock;

// Below this much audio in all a run draws no progress bar.
constexpr double kProgressMinimumSeconds = 10.0;

int Fail(const std::string& message) {
  fprintf(stderr, "sil-denoise: %s\n", message.c_str());
  return 1;
}

bool Readable(const std::wstring& path) {
  struct stat st;
  return stat(platform::NarrowUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

size_t Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The settings of one model rate, checked against the files they name.
bool Settle(const DenoiseOptions& options, int rate, RunnerSettings* s, std::string* error) {
  if (!MakeRunnerSettings(options, rate, s, error)) return false;
  for (const std::wstring* path : {&s->path1, &s->path2}) {
    if (path == &s->path2 && path->empty()) continue;
    if (!Readable(*path)) {
      *error = "the model file " + platform::NarrowUtf8(*path) + " does not exist";
      return false;
    }
  }
  if (s->modelType == kModelTypeDTLN && s->path2.empty()) {
    *error = "model type DTLN needs a second-stage model file (--model2)";
    return false;
  }
  return true;
}

std::string Describe(const RunnerSettings& s, int rate) {
  const bool mixes = s.modelType == kModelTypePMLN || s.modelType == kModelTypePM2LN;
  char strength[32] = "";
  if (mixes) snprintf(strength, sizeof strength, ", strength %.0f%%", s.strength * 100.0);
  const char* keyword = ModelTypeKeyword(s.modelType);
  return std::string(keyword ? keyword : "unknown") + " model " + platform::NarrowUtf8(s.path1) +
         (s.path2.empty() ? "" : " + " + platform::NarrowUtf8(s.path2)) + " at " + std::to_string(rate) +
         " Hz, block " + std::to_string(s.blockLen) + ", hop " + std::to_string(s.blockShift) +
         (s.useHann ? ", Hann window" : "") + strength + " (from " + s.source + ")";
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point start = Clock::now();
  DenoiseOptions options;
  bool help = false;
  std::string error;
  if (!ParseDenoiseOptions(argc, argv, &options, &help, &error)) {
    fprintf(stderr, "sil-denoise: %s\n%s", error.c_str(), DenoiseUsage(SystemRootFolder()).c_str());
    return 2;
  }
  if (help) {
    fputs(DenoiseUsage(SystemRootFolder()).c_str(), stdout);
    return 0;
  }
  // The library's own console lines (a banner per runner, the files it
  // reads) are for --verbose; everything of the tool goes to standard error.
  if (options.verbose) {
    setvbuf(stdout, nullptr, _IOLBF, 0);  // in order with the lines on standard error
  } else if (!std::freopen("/dev/null", "w", stdout)) {
    return Fail("cannot quiet standard output");
  }
  FILE* runnerLog = options.verbose ? stderr : stdout;  // the runners' provider lines go with them

  // Where each output goes, and whether it can go there at all.
  const std::vector<OutputPlan> plans = PlanOutputs(options.inputs, options.output, options.outDir);
  const std::string folder = options.batch() ? options.outDir : FolderOf(options.output);
  const std::string folderProblem = OutputFolderProblem(folder);
  if (!folderProblem.empty()) {
    return Fail((options.batch() ? options.outDir : options.output) + ": " + folderProblem);
  }

  // The headers first: a file that cannot be read fails now, and the rest
  // give the run's length and the model rates needed.
  std::vector<OutputPlan> runnable = plans;
  std::set<int> rates;
  double seconds = 0.0;
  size_t failed = 0;
  for (OutputPlan& plan : runnable) {
    WaveInfo info;
    if (plan.refusal.empty() && ReadWaveInfo(plan.input, &info, &plan.refusal)) {
      plan.refusal = InputRateProblem(info.rate);
    }
    if (!plan.refusal.empty()) {
      fprintf(stderr, "sil-denoise: %s: %s\n", plan.input.c_str(), plan.refusal.c_str());
      ++failed;
      continue;
    }
    rates.insert(ModelRate(options, info.rate));
    seconds += info.seconds();
  }
  std::map<int, RunnerSettings> settings;
  for (int rate : rates) {
    if (!Settle(options, rate, &settings[rate], &error)) return Fail(error);
    fprintf(stderr, "sil-denoise: %s\n", Describe(settings[rate], rate).c_str());
  }

  // Held for the whole run, made here on one thread: the runtime's one
  // environment and the math library (with its FFT plans). Each runner's own
  // creation and load then take a reference instead of building them anew
  // for every file and channel. A math library that does not load is
  // reported by the runners.
  const OrtApi* api = nullptr;
  OrtEnv* environment = nullptr;
  IPPImportTable math;
  const Clock::time_point runtimeStart = Clock::now();
  if (!rates.empty()) {
    api = LoadOrtApi(&error);
    if (!api) return Fail("ONNX Runtime is not usable: " + error);
    math.Load();
    if (OrtStatus* status = api->CreateEnv(kRunnerEnvLogLevel, kRunnerEnvLogId, &environment)) {
      const std::string message = api->GetErrorMessage(status);
      api->ReleaseStatus(status);
      return Fail("ONNX Runtime cannot make its environment: " + message);
    }
  }
  const double runtimeMs = Milliseconds(Clock::now() - runtimeStart);

  // Files refused above are not run again; their line is out already.
  std::vector<OutputPlan> queue;
  for (const OutputPlan& plan : runnable) {
    if (plan.refusal.empty()) queue.push_back(plan);
  }
  const size_t jobs = options.jobs > 0 ? static_cast<size_t>(options.jobs) : Cores();
  const size_t workers = std::max<size_t>(1, std::min(jobs, queue.size()));
  bool dtln = false;
  for (const auto& entry : settings) dtln = dtln || entry.second.modelType == kModelTypeDTLN;
  // Each DTLN file takes a second core when there is one to spare.
  const bool pipelined = options.pipeline && dtln && 2 * workers <= Cores();

  std::vector<FileOutcome> outcomes;
  {
    Console console(queue.size(), seconds, !options.quiet && seconds > kProgressMinimumSeconds);
    JobContext context;
    context.options = &options;
    context.api = api;
    context.settings = &settings;
    context.pipelined = pipelined;
    context.runnerLog = runnerLog;
    context.console = &console;
    context.keepSignals = !options.spectrogram.empty();
    outcomes = RunFiles(queue, context, workers);
    for (size_t i = 0; i < outcomes.size(); ++i) {
      if (!outcomes[i].ok) ++failed;
    }
    if (options.verbose && !outcomes.empty() && outcomes[0].ok) {
      // Start-up: all before the first hop but ONNX Runtime and the math
      // library (loading, environment, FFT plans) and the model sessions.
      const FileOutcome& first = outcomes[0];
      const double firstHopMs = Milliseconds(first.firstHop - start), initMs = first.initSeconds * 1e3;
      char text[320];
      snprintf(
          text, sizeof text,
          "first hop %.1f ms after the start: ONNX Runtime and the math library %.1f ms, the runner's "
          "initialisation (its model sessions) %.1f ms, start-up %.1f ms (of which reading and resampling "
          "the input %.1f ms)%s",
          firstHopMs, runtimeMs, initMs, firstHopMs - runtimeMs - initMs, first.readSeconds * 1e3,
          pipelined ? "; DTLN pipelined" : "");
      console.Line(text);
    }
  }

  if (environment) api->ReleaseEnv(environment);  // every runner is gone

  if (!options.spectrogram.empty() && outcomes.size() == 1 && outcomes[0].ok) {
    const FileOutcome& o = outcomes[0];
    if (!WriteSpectrogram(options.spectrogram, o.before, o.after, static_cast<int>(o.info.rate),
                          FileNameOf(queue[0].input), FileNameOf(queue[0].output), &error)) {
      return Fail(error);
    }
    fprintf(stderr, "sil-denoise: wrote %s\n", options.spectrogram.c_str());
  }
  if (options.batch()) {
    fprintf(stderr, "sil-denoise: %zu of %zu files written to %s%s\n", plans.size() - failed, plans.size(),
            options.outDir.c_str(), failed ? "; the others failed (see above)" : "");
  }
  return failed ? 1 : 0;
}
