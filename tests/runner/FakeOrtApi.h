// A copy of the ONNX Runtime table whose entries a test can make fail or
// bend, to reach the runner's failure paths with real sessions.
#pragma once

#include <onnxruntime_c_api.h>

#include <array>
#include <cstdint>
#include <vector>

struct FakeOrtApi {
  // Copies the real table and routes GetDimensions, SetIntraOpNumThreads and
  // Run through the fake.
  explicit FakeOrtApi(const OrtApi* real);
  ~FakeOrtApi();
  FakeOrtApi(const FakeOrtApi&) = delete;
  FakeOrtApi& operator=(const FakeOrtApi&) = delete;

  const OrtApi* table() const { return &table_; }
  OrtApi& mutableTable() { return table_; }

  // GetDimensions call number failDimensionsAt (1-based, 0 = never) fails;
  // call number overrideDimensionsAt gives overrideDimensions instead of the
  // model's own (as many as the caller asks for, at most 4).
  int dimensionsCalls = 0;
  int failDimensionsAt = 0;
  int overrideDimensionsAt = 0;
  std::array<int64_t, 4> overrideDimensions{};
  // DirectML provider table: GetExecutionProviderApi fails
  // (failProviderApi), hands back null (nullProviderTable) or the fake table,
  // whose append call number i (0-based) is refused with the message
  // "refused <i+1>" when dmlRefusals[i] is true.
  bool failProviderApi = false;
  bool nullProviderTable = false;
  std::vector<bool> dmlRefusals;
  int dmlAppends = 0;
  // SetIntraOpNumThreads call number failThreadsAt (1-based, 0 = never)
  // fails.
  int threadsCalls = 0;
  int failThreadsAt = 0;
  // While set, every Run fails.
  bool failRun = false;
  int runCalls = 0;

  const OrtApi* real;

 private:
  OrtApi table_;
};
