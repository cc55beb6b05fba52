/*
 * Spreads planned files over a pool of threads that draw plan indexes from one atomic counter, so
 * a slow file holds up just its own thread. A worker denoises a file or passes on its refusal,
 * prints the result and stores it in the plan's slot. Meanwhile the calling thread redraws the
 * progress until the mutex-guarded count of running workers reaches zero, then joins them and
 * returns.
 */
#include "Batch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr auto kDrawInterval = std::chrono::milliseconds(100);

std::string Wrote(const OutputPlan& plan, const FileOutcome& o) {
  std::string text = "wrote " + plan.output + " (" + std::to_string(o.info.frames) + " frames, " +
                     std::to_string(o.info.channels) + (o.info.channels == 1 ? " channel" : " channels") +
                     " at " + std::to_string(o.info.rate) + " Hz, " + SampleFormatName(o.written);
  if (o.clipped) text += ", " + std::to_string(o.clipped) + " samples clipped";
  return text + ")";
}

}  // namespace

std::vector<FileOutcome> RunFiles(const std::vector<OutputPlan>& plans, const JobContext& context,
                                  size_t workers) {
  std::vector<FileOutcome> outcomes(plans.size());
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  size_t running = 0;

  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < plans.size();) {
      const OutputPlan& plan = plans[i];
      FileOutcome outcome;
      if (plan.refusal.empty()) {
        outcome = DenoiseFile(plan.input, plan.output, context);
      } else {
        outcome.reason = plan.refusal;
      }
      if (context.console) {
        context.console->FileDone();
        context.console->Line(outcome.ok ? Wrote(plan, outcome) : plan.input + ": " + outcome.reason);
      }
      outcomes[i] = std::move(outcome);  // each slot written by one worker, read after the join
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_all();
  };

  std::vector<std::thread> threads;
  // No more threads than files: 8 workers for 3 plans give 3. An empty list still gets one, which
  // finds no index and ends at once.
  const size_t count = std::max<size_t>(1, std::min(workers, plans.size()));
  running = count;
  for (size_t t = 0; t < count; ++t) threads.emplace_back(work);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, kDrawInterval, [&] { return running == 0; })) {
      // Drawn without the lock, so a worker that ends meanwhile can count itself off without
      // waiting for the console.
      lock.unlock();
      if (context.console) context.console->Draw();
      lock.lock();
    }
  }
  for (std::thread& t : threads) t.join();
  return outcomes;
}
