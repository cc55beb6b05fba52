// One mono signal at the model's rate through an initialised runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DTLNRunner;

struct DenoiseRequest {
  float strength = 1.0f;   // PMLN and PM2LN mix with the input below 1
  bool keepDelay = false;  // keep the runner's block_len - block_shift samples of delay
  bool pipelined = false;  // DTLN: its two stages on two threads (same output)
  // Called with the input samples done so far, now and then.
  std::function<void(size_t)> progress;
};

// Runs `signal` through the runner, whole hops, with silence after it to
// bring the delayed end out. *out gets as many samples as `signal`: without
// keepDelay shifted back by the runner's delay, so that it lines up with the
// input sample for sample. False with *error (the failing result and where).
bool DenoiseSignal(DTLNRunner& runner, const std::vector<float>& signal, const DenoiseRequest& request,
                   std::vector<float>* out, std::string* error);

// The runner's delay in samples: block_len - block_shift.
size_t RunnerDelay(const DTLNRunner& runner);
