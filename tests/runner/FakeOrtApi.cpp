#include "FakeOrtApi.h"

#include <algorithm>

namespace {

// The runtime calls carry no user context, so the one live fake is global.
FakeOrtApi* g_fake = nullptr;

OrtStatus* ORT_API_CALL FakeGetDimensions(const OrtTensorTypeAndShapeInfo* info, int64_t* values,
                                          size_t count) noexcept {
  FakeOrtApi& fake = *g_fake;
  const int call = ++fake.dimensionsCalls;
  if (call == fake.failDimensionsAt) return fake.real->CreateStatus(ORT_FAIL, "injected GetDimensions failure");
  OrtStatus* status = fake.real->GetDimensions(info, values, count);
  if (!status && call == fake.overrideDimensionsAt) {
    std::copy_n(fake.overrideDimensions.begin(), std::min<size_t>(count, 4), values);
  }
  return status;
}

OrtStatus* ORT_API_CALL FakeRun(OrtSession* session, const OrtRunOptions* options, const char* const* inputNames,
                                const OrtValue* const* inputs, size_t inputCount, const char* const* outputNames,
                                size_t outputCount, OrtValue** outputs) noexcept {
  FakeOrtApi& fake = *g_fake;
  ++fake.runCalls;
  if (fake.failRun) return fake.real->CreateStatus(ORT_FAIL, "injected Run failure");
  return fake.real->Run(session, options, inputNames, inputs, inputCount, outputNames, outputCount, outputs);
}

}  // namespace

FakeOrtApi::FakeOrtApi(const OrtApi* realApi) : real(realApi), table_(*realApi) {
  g_fake = this;
  table_.GetDimensions = &FakeGetDimensions;
  table_.Run = &FakeRun;
}

FakeOrtApi::~FakeOrtApi() { g_fake = nullptr; }
