/*
 * Feeds a mono signal hop by hop through a runner and cuts the delay off the result. The signal is
 * padded with zeros to whole hops, processed either by the two-thread pipeline or by one call per
 * hop, and the wanted range is copied out. Both paths share the progress callback and the way a
 * failing hop is reported.
 */
#include "DenoiseSignal.h"

#include "DTLN-onnx.h"
#include "DtlnPipeline.h"

namespace {

constexpr size_t kProgressHops = 64;

}  // namespace

size_t RunnerDelay(const DTLNRunner& runner) {
  return static_cast<size_t>(runner.block_len - runner.block_shift);
}

bool DenoiseSignal(DTLNRunner& runner, const std::vector<float>& signal, const DenoiseRequest& request,
                   std::vector<float>* out, std::string* error) {
  const size_t hop = static_cast<size_t>(runner.block_shift);
  const size_t delay = request.keepDelay ? 0 : RunnerDelay(runner);
  const size_t frames = signal.size();
  // Rounded up to cover the signal plus the delay: 1000 samples, delay 384 and hop 128 give 11
  // hops, 1408 samples.
  const size_t hops = (frames + delay + hop - 1) / hop;
  std::vector<float> padded(hops * hop, 0.0f), processed(hops * hop, 0.0f);
  std::copy(signal.begin(), signal.end(), padded.begin());
  const auto report = [&](size_t hopsDone) {
    if (request.progress) request.progress(std::min(hopsDone * hop, frames));
  };

  int32_t result = kRunnerOk;
  size_t failedHop = 0;
  if (request.pipelined && runner.modelType == kModelTypeDTLN) {
    DtlnPipeline pipeline(runner);
    result = pipeline.Run(padded.data(), processed.data(), hops, report, &failedHop);
  } else {
    for (size_t h = 0; h < hops && result == kRunnerOk; ++h) {
      result = runner.ProcessForModelType(&padded[h * hop], &processed[h * hop], request.strength);
      failedHop = h;
      if ((h + 1) % kProgressHops == 0) report(h + 1);
    }
    report(hops);
  }
  if (result != kRunnerOk) {
    *error = "processing failed at sample " + std::to_string(failedHop * hop) + " (result " +
             std::to_string(result) + ": " + RunnerResultText(result) + ")";
    return false;
  }
  // hops * hop is at least frames + delay, so this range stays inside processed.
  out->assign(processed.begin() + delay, processed.begin() + delay + frames);
  return true;
}
