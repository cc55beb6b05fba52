#include "Resampler.h"

#include <soxr.h>

#include <cmath>
#include <memory>

namespace {

struct SoxrDeleter {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

}  // namespace

bool ResampleSignal(const std::vector<float>& in, double fromRate, double toRate, std::vector<float>* out,
                    std::string* error) {
  if (fromRate == toRate) {
    *out = in;
    return true;
  }
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t failure = nullptr;
  std::unique_ptr<soxr, SoxrDeleter> soxr(
      soxr_create(fromRate, toRate, 1, &failure, nullptr, &quality, &runtime));
  if (!soxr || failure) {
    *error = std::string("the resampler cannot be made: ") + soxr_strerror(failure);
    return false;
  }
  const size_t expected = static_cast<size_t>(std::ceil(in.size() * toRate / fromRate));
  out->assign(expected + 64, 0.0f);
  size_t written = 0, consumed = 0;
  // Input first, then end of input (a null buffer) until the tail is out.
  while (consumed < in.size()) {
    size_t used = 0, made = 0;
    if (written == out->size()) out->resize(out->size() * 2);
    failure = soxr_process(soxr.get(), in.data() + consumed, in.size() - consumed, &used,
                           out->data() + written, out->size() - written, &made);
    if (failure) break;
    consumed += used;
    written += made;
    if (used == 0 && made == 0) out->resize(out->size() * 2);  // wants more room before it takes input
  }
  for (size_t made = 1; !failure && made > 0;) {
    if (written == out->size()) out->resize(out->size() * 2);
    failure =
        soxr_process(soxr.get(), nullptr, 0, nullptr, out->data() + written, out->size() - written, &made);
    written += made;
  }
  if (failure) {
    *error = std::string("resampling failed: ") + soxr_strerror(failure);
    return false;
  }
  out->resize(written);
  return true;
}
