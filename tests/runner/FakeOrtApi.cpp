/*
 * Builds a copy of the runtime's function table in which four entries lead to functions here,
 * while the rest stay the real ones. Each replacement finds its settings and counters through a
 * global pointer that the constructor sets and the destructor clears. It then returns a failure
 * made by the real table, passes the call on or answers by itself. The DirectML append functions
 * behind the provider entry leave the session options untouched, so an accepted append needs no
 * real device.
 */
#include "FakeOrtApi.h"

#include <algorithm>
#include <string>

#include "OrtDmlApi.h"

namespace {

// The runtime calls carry no user context, so the one live fake is global.
FakeOrtApi* g_fake = nullptr;

OrtStatus* ORT_API_CALL FakeGetDimensions(const OrtTensorTypeAndShapeInfo* info, int64_t* values,
                                          size_t count) noexcept {
  FakeOrtApi& fake = *g_fake;
  // Counted before the comparisons, so the first call is number 1 and a setting of 0 matches none.
  const int call = ++fake.dimensionsCalls;
  if (call == fake.failDimensionsAt) return fake.real->CreateStatus(ORT_FAIL, "injected GetDimensions failure");
  OrtStatus* status = fake.real->GetDimensions(info, values, count);
  if (!status && call == fake.overrideDimensionsAt) {
    // Replaces what the real call wrote: a count of 2 takes the first two overrides.
    std::copy_n(fake.overrideDimensions.begin(), std::min<size_t>(count, 4), values);
  }
  return status;
}

OrtStatus* ORT_API_CALL FakeSetIntraOpNumThreads(OrtSessionOptions* options, int threads) noexcept {
  FakeOrtApi& fake = *g_fake;
  if (++fake.threadsCalls == fake.failThreadsAt) {
    return fake.real->CreateStatus(ORT_FAIL, "injected SetIntraOpNumThreads failure");
  }
  return fake.real->SetIntraOpNumThreads(options, threads);
}

OrtStatus* ORT_API_CALL FakeRun(OrtSession* session, const OrtRunOptions* options, const char* const* inputNames,
                                const OrtValue* const* inputs, size_t inputCount, const char* const* outputNames,
                                size_t outputCount, OrtValue** outputs) noexcept {
  FakeOrtApi& fake = *g_fake;
  ++fake.runCalls;
  if (fake.failRun) return fake.real->CreateStatus(ORT_FAIL, "injected Run failure");
  return fake.real->Run(session, options, inputNames, inputs, inputCount, outputNames, outputCount, outputs);
}

OrtStatus* ORT_API_CALL FakeAppendDml(OrtSessionOptions*, int) noexcept {
  return g_fake->real->CreateStatus(ORT_FAIL, "not used");
}

OrtStatus* ORT_API_CALL FakeAppendDml1(OrtSessionOptions*, IDMLDevice* device, ID3D12CommandQueue* queue) noexcept {
  FakeOrtApi& fake = *g_fake;
  // Unlike the counters above this gives a 0-based index, and a call with a null device is counted
  // too.
  const int call = fake.dmlAppends++;
  if (!device || !queue) return fake.real->CreateStatus(ORT_INVALID_ARGUMENT, "null device or queue");
  // Calls past the end of the list are accepted: {true} refuses only the first.
  if (call < static_cast<int>(fake.dmlRefusals.size()) && fake.dmlRefusals[call]) {
    return fake.real->CreateStatus(ORT_FAIL, ("refused " + std::to_string(call + 1)).c_str());
  }
  return nullptr;
}

const OrtDmlApi kFakeDmlApi = {&FakeAppendDml, &FakeAppendDml1};

OrtStatus* ORT_API_CALL FakeGetProviderApi(const char* name, uint32_t version, const void** table) noexcept {
  FakeOrtApi& fake = *g_fake;
  if (fake.failProviderApi || std::string(name) != kDmlProviderName || version != kDmlApiVersion) {
    return fake.real->CreateStatus(ORT_FAIL, "no such provider");
  }
  *table = fake.nullProviderTable ? nullptr : &kFakeDmlApi;
  return nullptr;
}

}  // namespace

// The replacements use g_fake unchecked, so the table may be called only while its fake lives.
FakeOrtApi::FakeOrtApi(const OrtApi* realApi) : real(realApi), table_(*realApi) {
  g_fake = this;
  table_.GetDimensions = &FakeGetDimensions;
  table_.Run = &FakeRun;
  table_.SetIntraOpNumThreads = &FakeSetIntraOpNumThreads;
  table_.GetExecutionProviderApi = &FakeGetProviderApi;
}

FakeOrtApi::~FakeOrtApi() { g_fake = nullptr; }
