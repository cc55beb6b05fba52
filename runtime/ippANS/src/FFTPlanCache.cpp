#include "FFTPlanCache.h"

#include <dlfcn.h>

#include <mutex>

namespace ippans {
namespace {

// Plans are estimated, never measured: measuring took 160 ms for 512 points
// and 250 ms for 1024 (at every path start and every offline run) for
// transforms no faster at 512 and 0.5 us faster at 1024, under 1 % of a hop.
// Estimated plans are also the same in every process, so a signal gives the
// same bits in every run.
constexpr unsigned kPlanFlags = FFTW_ESTIMATE;

class PlanCache {
 public:
  ~PlanCache() {
    for (FFTPlans& plans : plans_) {
      if (plans.forward != nullptr) fftwf_destroy_plan(plans.forward);
      if (plans.inverse != nullptr) fftwf_destroy_plan(plans.inverse);
    }
  }

  FFTPlans Get(int order) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fftwPinned_) fftwPinned_ = PinFftw();
    if (!selfPinned_) selfPinned_ = PinSelf();
    FFTPlans& plans = plans_[order];
    if (plans.forward == nullptr || plans.inverse == nullptr) plans = Make(order);
    return plans;
  }

 private:
  static FFTPlans Make(int order) {
    const int n = 1 << order;
    const unsigned flags = kPlanFlags;
    FFTPlans plans;
    // Plan on scratch arrays of our own (a measuring planner would overwrite
    // them); fftwf_malloc gives them the alignment the plans then expect.
    float* real = fftwf_alloc_real(n);
    fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
    if (real != nullptr && spectrum != nullptr) {
      plans.forward = fftwf_plan_dft_r2c_1d(n, real, spectrum, flags);
      plans.inverse = fftwf_plan_dft_c2r_1d(n, spectrum, real, flags | FFTW_DESTROY_INPUT);
    }
    if (plans.forward == nullptr || plans.inverse == nullptr) {
      if (plans.forward != nullptr) fftwf_destroy_plan(plans.forward);
      if (plans.inverse != nullptr) fftwf_destroy_plan(plans.inverse);
      plans = FFTPlans{};
    }
    fftwf_free(real);
    fftwf_free(spectrum);
    return plans;
  }

  // FFTW keeps its planner and wisdom in its own static data for the life of
  // the process. Were libfftw3f unloaded with this library, that memory would
  // be lost on every load and unload of the math library; kept loaded, the
  // next load finds it again.
  static bool PinFftw() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&fftwf_execute), &info) == 0 || info.dli_fname == nullptr)
      return false;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }

  // This library too stays loaded once it has planned: each path's runner
  // loads and unloads it, and the two paths restart on their own threads;
  // unloaded under one while the other loads it again, its plans would be
  // destroyed and made anew (and a sanitizer sees the destruction race the
  // next planning). Kept, the plans serve every runner of the process.
  static bool PinSelf() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PlansForOrder), &info) == 0 || info.dli_fname == nullptr)
      return false;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }

  std::mutex mutex_;
  bool fftwPinned_ = false;
  bool selfPinned_ = false;
  FFTPlans plans_[kMaxFFTOrder + 1];
};

PlanCache& Cache() {
  static PlanCache cache;
  return cache;
}

}  // namespace

FFTPlans PlansForOrder(int order) { return Cache().Get(order); }

}  // namespace ippans
