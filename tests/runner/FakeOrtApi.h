// A copy of the ONNX Runtime table whose entries a test can make fail or
// bend, to reach the runner's failure paths with real sessions.
#pragma once

#include <onnxruntime_c_api.h>

#include <array>
#include <cstdint>

struct FakeOrtApi {
  // Copies the real table and routes GetDimensions and Run through the fake.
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
  // While set, every Run fails.
  bool failRun = false;
  int runCalls = 0;

  const OrtApi* real;

 private:
  OrtApi table_;
};
