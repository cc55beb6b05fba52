// DTLNRunner initialisers: transform, runtime objects, provider, sessions,
// names and dimensions, length checks, buffers and the tensors bound over
// them. Every step that fails reports once and returns at once; what was
// created stays for Terminate.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DTLN-onnx-reports.h"
#include "DTLN-onnx.h"
#include "platform/WideText.h"

namespace {

// Runner buffers are cache-line aligned, as FFTW's plans expect, so the
// transforms work on them directly instead of through the work buffer.
constexpr size_t kBufferAlignment = 64;

float* AllocateZeroedFloats(int count) {
  const size_t bytes = static_cast<size_t>(count) * sizeof(float);
  const size_t rounded = (bytes + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  void* memory = std::aligned_alloc(kBufferAlignment, rounded);
  if (memory != nullptr) std::memset(memory, 0, rounded);
  return static_cast<float*>(memory);
}

constexpr const wchar_t* kDefaultModelPath1 = L"./dtln_1_8ms.onnx";
constexpr const wchar_t* kDefaultModelPath2 = L"./dtln_2_8ms.onnx";
constexpr int kIntraOpThreads = 1;
constexpr int kTensorInputCount = 2;
constexpr int kTensorOutputCount = 2;

const wchar_t* Prefix(bool v1_0) { return v1_0 ? L"InitV1_0() - " : L"InitV1_1() - "; }

void CopyPath(wchar_t (&to)[kModelPathChars], const wchar_t* from) {
  std::wcsncpy(to, from, kModelPathChars - 1);
  to[kModelPathChars - 1] = L'\0';
}

// The product of a state shape's dimensions as unsigned 64-bit values; 0 when
// a dimension is 0 or the product does not fit 64 bits.
uint64_t StateProduct(const int64_t (&dims)[4]) {
  uint64_t product = 1;
  for (int64_t dim : dims) {
    const uint64_t value = static_cast<uint64_t>(dim);
    if (value == 0 || __builtin_mul_overflow(product, value, &product)) return 0;
  }
  return product;
}

}  // namespace

int32_t DTLNRunner::InitV1_0(const wchar_t* path1, const wchar_t* path2, int adapterNo) {
  return Init(Variant::V1_0, path1, path2, adapterNo);
}

int32_t DTLNRunner::InitV1_1(const wchar_t* path1, const wchar_t* path2, int adapterNo) {
  return Init(Variant::V1_1, path1, path2, adapterNo);
}

int32_t DTLNRunner::Init(Variant variant, const wchar_t* path1, const wchar_t* path2, int adapterNo) {
  const bool v1_0 = variant == Variant::V1_0;
  const wchar_t* prefix = Prefix(v1_0);

  // An initialiser runs once per runner (a restart builds a new runner): a
  // second run would bind new tensors while the old ones still point at the
  // buffers it replaces.
  if (in_block || memoryInfo || pSession_1) {
    DTLN_ASSERT(prefix, L"the runner is already initialised");
    return kRunnerFailed;
  }

  if (initFFT(fft, block_len) != DSP_OK) {
    DTLN_ASSERT(prefix, L"initFFT() failed");
    return kRunnerFailed;
  }

  CopyPath(modelPath1, path1 ? path1 : kDefaultModelPath1);
  if (v1_0 && modelType == kModelTypeDTLN) CopyPath(modelPath2, path2 ? path2 : kDefaultModelPath2);

  if (!ortApi || !ortApi->CreateCpuMemoryInfo) return kRunnerFailed;

  if (!CheckOrtStatus(ortApi->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memoryInfo))) {
    DTLN_ASSERT(prefix, L"CreateCpuMemoryInfo() failed");
    return kRunnerFailed;
  }
  if (!CheckOrtStatus(ortApi->CreateRunOptions(&runOpts))) {
    DTLN_ASSERT(prefix, L"CreateRunOptions() failed");
    return kRunnerFailed;
  }
  if (v1_0 && !runOpts) {
    DTLN_ASSERT(L"", L"InitV1_0() - CreateRunOptions returned NULL");
    return kRunnerMissingPointer;
  }
  if (!CheckOrtStatus(ortApi->RunOptionsSetRunLogSeverityLevel(runOpts, ORT_LOGGING_LEVEL_WARNING))) {
    DTLN_ASSERT(prefix, L"RunOptionsSetRunLogSeverityLevel() failed");
    return kRunnerFailed;
  }
  if (!CheckOrtStatus(ortApi->CreateEnv(kRunnerEnvLogLevel, kRunnerEnvLogId, &env))) {
    DTLN_ASSERT(prefix, L"CreateEnv() failed");
    return kRunnerFailed;
  }
  int32_t r = CreateSessionOptions(prefix, L"");
  if (r != kRunnerOk) return r;

  r = SetupProvider(variant, adapterNo);
  if (r != kRunnerOk) return r;

  r = CreateSessions(variant, prefix);
  if (r != kRunnerOk) return r;

  // Stage-1 dimensions, kept before a second setup replaces the arrays.
  int64_t in0[3], in1[4], out0[3], out1[4];
  std::memcpy(in0, dimsIn0, sizeof(in0));
  std::memcpy(in1, dimsIn1, sizeof(in1));
  std::memcpy(out0, dimsOut0, sizeof(out0));
  std::memcpy(out1, dimsOut1, sizeof(out1));

  if (v1_0) {
    const uint64_t product = StateProduct(dimsOut1);
    if (product == 0 || product > kMaxStateFloats) return kRunnerFailed;
    stateLen = static_cast<int32_t>(product);
  } else {
    // Multiplied as 32-bit signed values; wrapping is defined here so a
    // symbolic or huge dimension lands in the range check below.
    uint32_t product = 1;
    for (int64_t dim : dimsOut1) product *= static_cast<uint32_t>(dim);
    stateLen = static_cast<int32_t>(product);
  }

  const bool twoSessions = v1_0 && (modelType == kModelTypeDTLN || modelType == kModelTypePHMAG);
  if (twoSessions) {
    r = SetupSession(pSession_2, 2, inputCount_S2, outputCount_S2);
    if (r != kRunnerOk) return r;
  }
  // The stage-1 tensors take session 1's dimensions.
  std::memcpy(shapeIn_S1, in0, sizeof(in0));
  std::memcpy(shapeInState_S1, in1, sizeof(in1));
  std::memcpy(shapeOut_S1, out0, sizeof(out0));
  std::memcpy(shapeOutState_S1, out1, sizeof(out1));

  const struct {
    const wchar_t* format;
    int value;
  } ranges[] = {{L"Invalid block_len: %d", block_len},
                {L"Invalid fftLen: %d", fftLen},
                {L"Invalid cplxLen: %d", cplxLen},
                {L"Invalid stateLen: %d", stateLen}};
  for (const auto& range : ranges) {
    if (range.value <= 0 || range.value >= kMaxRunnerLength) {
      DTLN_ASSERT_VALUE(prefix, range.format, range.value);
      return kRunnerFailed;
    }
  }
  // The frame algorithms slide by block_shift inside a block of block_len.
  if (block_shift <= 0 || block_shift > block_len) {
    DTLN_ASSERT_VALUE(prefix, L"Invalid block_shift: %d", block_shift);
    return kRunnerFailed;
  }

  r = CheckTensorCounts(v1_0, prefix, in0, in1, out0, out1);
  if (r != kRunnerOk) return r;

  r = AllocateBuffers(prefix);
  if (r != kRunnerOk) return r;

  r = v1_0 ? CreateTensorsV1_0() : CreateTensorsV1_1();
  if (r != kRunnerOk) return r;
  // The state tensors are swapped between input and output after each run,
  // which needs both of them bound and of one shape.
  const auto exchangeable = [](const std::vector<OrtValue*>& inputs, const std::vector<OrtValue*>& outputs,
                               const int64_t* inShape, const int64_t* outShape) {
    return inputs.size() == 2 && outputs.size() == 2 && std::equal(inShape, inShape + 4, outShape);
  };
  exchangeState_S1 = v1_0 ? exchangeable(inputTensors_S1, outputTensors_S1, shapeInState_S1, shapeOutState_S1)
                          : exchangeable(inputTensors_S1, outputTensors_S1, dimsIn1, dimsOut1);
  exchangeState_S2 = exchangeable(inputTensors_S2, outputTensors_S2, shapeInState_S2, shapeOutState_S2);

  for (int i = 0; i < block_len; ++i) unityvec[i] = 1.0f;
  return kRunnerOk;
}

namespace {

// The number of values a shape holds; -1 for a free (negative) dimension or
// a product beyond 64 bits.
int64_t ElementCount(const int64_t* dims, size_t rank) {
  int64_t count = 1;
  for (size_t i = 0; i < rank; ++i) {
    if (dims[i] < 0 || __builtin_mul_overflow(count, dims[i], &count)) return -1;
  }
  return count;
}

std::wstring ShapeText(const int64_t* dims, size_t rank) {
  std::wstring text = L"{";
  for (size_t i = 0; i < rank; ++i) text += (i ? L"," : L"") + std::to_wstring(dims[i]);
  return text + L"}";
}

}  // namespace

// The frame algorithms read and write a fixed number of values through each
// tensor (the mask or factors of every bin, a whole block, the state), and
// the runtime binds a tensor of any smaller shape over a longer buffer: a
// model made for another tensor would run on the wrong values and give
// noise as if it worked. Its shape's count must be the one the runner needs.
int32_t DTLNRunner::CheckTensorCounts(bool v1_0, const wchar_t* prefix, const int64_t (&in0)[3],
                                      const int64_t (&in1)[4], const int64_t (&out0)[3],
                                      const int64_t (&out1)[4]) {
  // Spectral values per run: the bins (V1_0), or magnitudes and phases (V1_1).
  const int64_t spectrum = v1_0 ? cplxLen : fftLen;
  struct Binding {
    const int64_t* dims;
    size_t rank;
    const std::vector<char*>* names;
    size_t index;
    bool input;
    int64_t needed;
    const wchar_t* buffer;
  };
  std::vector<Binding> bindings = {
      {in0, 3, &inputNames_S1, 0, true, spectrum, L"in_mag"},
      {in1, 4, &inputNames_S1, 1, true, stateLen, L"in_state_S1"},
      {out0, 3, &outputNames_S1, 0, false, spectrum, L"out_mag"},
      {out1, 4, &outputNames_S1, 1, false, stateLen, L"out_state_S1"},
  };
  // Session 2's own dimensions are in the arrays since its setup. Type 1's
  // time stage is bound with the fixed block and state shapes, type 4's
  // phase stage with its file's shapes over the phase buffers.
  if (v1_0 && modelType == kModelTypeDTLN) {
    const int64_t state = ElementCount(shapeInState_S2, 4);
    bindings.push_back({dimsIn0, 3, &inputNames_S2, 0, true, block_len, L"estimated_block"});
    bindings.push_back({dimsIn1, 4, &inputNames_S2, 1, true, state, L"in_state_S2"});
    bindings.push_back({dimsOut0, 3, &outputNames_S2, 0, false, block_len, L"out_block"});
    bindings.push_back({dimsOut1, 4, &outputNames_S2, 1, false, state, L"out_state_S2"});
  } else if (v1_0 && modelType == kModelTypePHMAG) {
    bindings.push_back({dimsIn0, 3, &inputNames_S2, 0, true, spectrum, L"in_phase"});
    bindings.push_back({dimsIn1, 4, &inputNames_S2, 1, true, stateLen, L"in_state_S2"});
    bindings.push_back({dimsOut0, 3, &outputNames_S2, 0, false, spectrum, L"out_phase"});
    bindings.push_back({dimsOut1, 4, &outputNames_S2, 1, false, stateLen, L"out_state_S2"});
  }
  for (size_t b = 0; b < bindings.size(); ++b) {
    const Binding& t = bindings[b];
    const int64_t count = ElementCount(t.dims, t.rank);
    if (count == t.needed) continue;
    const char* name = t.index < t.names->size() ? (*t.names)[t.index] : "";
    const std::wstring message =
        std::wstring(L"session ") + (b < 4 ? L"1 " : L"2 ") + (t.input ? L"input " : L"output ") +
        std::to_wstring(t.index) + L" \"" + platform::WidenUtf8(name) + L"\" has shape " +
        ShapeText(t.dims, t.rank) +
        (count < 0 ? std::wstring(L" (a free dimension)") : L" (" + std::to_wstring(count) + L" values)") +
        L"; the runner needs " + std::to_wstring(t.needed) + L" values (" + t.buffer + L", block " +
        std::to_wstring(block_len) + L")";
    DTLN_ASSERT(prefix, message.c_str());
    return kRunnerFailed;
  }
  return kRunnerOk;
}

int32_t DTLNRunner::CreateSessionOptions(const wchar_t* prefix, const wchar_t* context) {
  const auto failed = [&](const wchar_t* call) {
    DTLN_ASSERT(prefix, (std::wstring(call) + L"() failed" + context).c_str());
    return kRunnerFailed;
  };
  if (!CheckOrtStatus(ortApi->CreateSessionOptions(&sessionOptions))) return failed(L"CreateSessionOptions");
  if (!CheckOrtStatus(ortApi->SetIntraOpNumThreads(sessionOptions, kIntraOpThreads))) {
    return failed(L"SetIntraOpNumThreads");
  }
  if (!CheckOrtStatus(ortApi->SetSessionGraphOptimizationLevel(sessionOptions, ORT_ENABLE_ALL))) {
    return failed(L"SetSessionGraphOptimizationLevel");
  }
  return kRunnerOk;
}

int32_t DTLNRunner::CreateSessions(Variant variant, const wchar_t* prefix) {
  const bool v1_0 = variant == Variant::V1_0;
  const bool twoSessions = v1_0 && (modelType == kModelTypeDTLN || modelType == kModelTypePHMAG);
  if (!pSession_1) {
    const std::string path = platform::NarrowUtf8(modelPath1);
    if (!CheckOrtStatus(ortApi->CreateSession(env, path.c_str(), sessionOptions, &pSession_1))) {
      DTLN_ASSERT(prefix, L"CreateSession() failed");
      return kRunnerFailed;
    }
  }
  if (twoSessions && !pSession_2) {
    const std::string path =
        platform::NarrowUtf8(modelType == kModelTypeDTLN ? modelPath2 : modelPath1);
    if (!CheckOrtStatus(ortApi->CreateSession(env, path.c_str(), sessionOptions, &pSession_2))) {
      DTLN_ASSERT(L"", L"InitV1_0() - CreateSession() failed for pSession_2");
      return kRunnerFailed;
    }
  }

  size_t count = 0;
  if (!CheckOrtStatus(ortApi->SessionGetInputCount(pSession_1, &count))) {
    DTLN_ASSERT(prefix, L"SessionGetInputCount() failed");
    return kRunnerFailed;
  }
  inputCount_S1 = static_cast<int32_t>(count);
  if (!CheckOrtStatus(ortApi->SessionGetOutputCount(pSession_1, &count))) {
    DTLN_ASSERT(prefix, L"SessionGetOutputCount() failed");
    return kRunnerFailed;
  }
  outputCount_S1 = static_cast<int32_t>(count);
  if (twoSessions) {
    if (!CheckOrtStatus(ortApi->SessionGetInputCount(pSession_2, &count))) {
      DTLN_ASSERT(L"", L"InitV1_0() - SessionGetInputCount() failed for session 2");
      return kRunnerFailed;
    }
    inputCount_S2 = static_cast<int32_t>(count);
    if (!CheckOrtStatus(ortApi->SessionGetOutputCount(pSession_2, &count))) {
      DTLN_ASSERT(L"", L"InitV1_0() - SessionGetOutputCount() failed for session 2");
      return kRunnerFailed;
    }
    outputCount_S2 = static_cast<int32_t>(count);
  }
  // The runner binds exactly two inputs and two outputs per session and
  // passes as many to each run: refuse any other model now.
  const struct {
    int32_t inputs, outputs;
    const wchar_t* which;
  } sessions[] = {{inputCount_S1, outputCount_S1, L"session 1"}, {inputCount_S2, outputCount_S2, L"session 2"}};
  for (int s = 0; s < (twoSessions ? 2 : 1); ++s) {
    if (sessions[s].inputs != kTensorInputCount || sessions[s].outputs != kTensorOutputCount) {
      const std::wstring message =
          zel::FormatWideArgs(L"The model of %ls has %d inputs and %d outputs; 2 and 2 are needed",
                              sessions[s].which, sessions[s].inputs, sessions[s].outputs);
      DTLN_ASSERT(prefix, message.c_str());
      return kRunnerFailed;
    }
  }

  if (!CheckOrtStatus(ortApi->GetAllocatorWithDefaultOptions(&allocator))) {
    DTLN_ASSERT(prefix, L"GetAllocatorWithDefaultOptions() failed");
    return kRunnerFailed;
  }
  return SetupSession(pSession_1, 1, inputCount_S1, outputCount_S1);
}

int32_t DTLNRunner::AllocateBuffers(const wchar_t* prefix) {
  const struct {
    float** buffer;
    int32_t length;
    const wchar_t* name;
  } buffers[] = {
      {&in_block, block_len, L"in_block"},       {&hann_block, block_len, L"hann_block"},
      {&estimated_block, block_len, L"estimated_block"}, {&out_block, block_len, L"out_block"},
      {&out_buffer, block_len, L"out_buffer"},   {&in_blockFFT, fftLen, L"in_blockFFT"},
      {&out_blockFFT, fftLen, L"out_blockFFT"},  {&in_mag, fftLen, L"in_mag"},
      {&out_mag, fftLen, L"out_mag"},            {&in_phase, fftLen, L"in_phase"},
      {&out_phase, fftLen, L"out_phase"},        {&unityvec, fftLen, L"unityvec"},
      {&in_state_S1, stateLen, L"in_state_S1"},  {&out_state_S1, stateLen, L"out_state_S1"},
      {&in_state_S2, stateLen, L"in_state_S2"},  {&out_state_S2, stateLen, L"out_state_S2"},
      {&one, cplxLen, L"one"},                   {&recip, cplxLen, L"recip"},
      {&window, block_len, L"window"},
  };
  for (const auto& b : buffers) {
    std::free(*b.buffer);  // only ever set by this step, once per runner
    *b.buffer = AllocateZeroedFloats(b.length);
    if (!*b.buffer) {
      DTLN_ASSERT(prefix, (std::wstring(L"Failed to allocate ") + b.name).c_str());
      return kRunnerMissingPointer;
    }
    if (b.buffer == &recip) {
      for (int i = 0; i < cplxLen; ++i) one[i] = recip[i] = 1.0f;
    }
  }
  MakeHannWindow(window, block_len);
  return kRunnerOk;
}

namespace {

struct TensorSpec {
  float* buffer;
  int32_t floats;
  const int64_t* shape;
  size_t rank;
  std::vector<OrtValue*>* target;
  const wchar_t* createFailed;
  const wchar_t* isNull;
};

}  // namespace

int32_t DTLNRunner::CreateTensorsV1_1() {
  const TensorSpec specs[] = {
      {in_mag, fftLen, dimsIn0, 3, &inputTensors_S1, nullptr, nullptr},
      {in_state_S1, stateLen, dimsIn1, 4, &inputTensors_S1, nullptr, nullptr},
      {out_mag, fftLen, dimsOut0, 3, &outputTensors_S1, nullptr, nullptr},
      {out_state_S1, stateLen, dimsOut1, 4, &outputTensors_S1, nullptr, nullptr},
  };
  for (const TensorSpec& spec : specs) {
    OrtValue* tensor = nullptr;
    if (!CheckOrtStatus(ortApi->CreateTensorWithDataAsOrtValue(
            memoryInfo, spec.buffer, static_cast<size_t>(spec.floats) * sizeof(float), spec.shape, spec.rank,
            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor))) {
      DTLN_ASSERT(L"", L"InitV1_1() - CreateTensorWithDataAsOrtValue() failed");
      return kRunnerFailed;
    }
    // A tensor that comes back null is not kept: the run then fails with a
    // missing input rather than reading a null value.
    if (tensor) spec.target->push_back(tensor);
  }
  return kRunnerOk;
}

int32_t DTLNRunner::CreateTensorsV1_0() {
  std::vector<TensorSpec> specs = {
      {in_mag, cplxLen, shapeIn_S1, 3, &inputTensors_S1, L"InitV1_0() - Failed to create S1 input tensor 1",
       L"InitV1_0() - S1 input tensor 1 is nullptr"},
      {in_state_S1, stateLen, shapeInState_S1, 4, &inputTensors_S1,
       L"InitV1_0() - Failed to create S1 input tensor 2", L"InitV1_0() - S1 input tensor 2 is nullptr"},
      {out_mag, block_len, shapeOut_S1, 3, &outputTensors_S1, L"InitV1_0() - Failed to create S1 output tensor 1",
       L"InitV1_0() - S1 output tensor 1 is nullptr"},
      {out_state_S1, stateLen, shapeOutState_S1, 4, &outputTensors_S1,
       L"InitV1_0() - Failed to create S1 output tensor 2", L"InitV1_0() - S1 output tensor 2 is nullptr"},
  };
  if (modelType == kModelTypeDTLN) {
    // The time-domain stage sees whole blocks: its block shape follows
    // block_len (512 for the DTLN models).
    shapeIn_S2[2] = block_len;
    shapeOut_S2[2] = block_len;
    specs.push_back({estimated_block, block_len, shapeIn_S2, 3, &inputTensors_S2,
                     L"InitV1_0() - Failed to create S2 input tensor 1 (DTLN)",
                     L"InitV1_0() - S2 input tensor 1 is nullptr"});
    specs.push_back({in_state_S2, stateLen, shapeInState_S2, 4, &inputTensors_S2,
                     L"InitV1_0() - Failed to create S2 input tensor 2 (DTLN)",
                     L"InitV1_0() - S2 input tensor 2 is nullptr"});
    specs.push_back({out_block, block_len, shapeOut_S2, 3, &outputTensors_S2,
                     L"InitV1_0() - Failed to create S2 output tensor 1 (DTLN)",
                     L"InitV1_0() - S2 output tensor 1 is nullptr"});
    specs.push_back({out_state_S2, stateLen, shapeOutState_S2, 4, &outputTensors_S2,
                     L"InitV1_0() - Failed to create S2 output tensor 2 (DTLN)",
                     L"InitV1_0() - S2 output tensor 2 is nullptr"});
  } else if (modelType == kModelTypePHMAG) {
    // The phase stage runs the same file as stage 1, so it is bound with the
    // shapes that file declares (read into the dimension arrays by its own
    // setup) over the phase buffers.
    std::memcpy(shapeIn_S2, dimsIn0, sizeof(shapeIn_S2));
    std::memcpy(shapeInState_S2, dimsIn1, sizeof(shapeInState_S2));
    std::memcpy(shapeOut_S2, dimsOut0, sizeof(shapeOut_S2));
    std::memcpy(shapeOutState_S2, dimsOut1, sizeof(shapeOutState_S2));
    specs.push_back({in_phase, block_len, shapeIn_S2, 3, &inputTensors_S2,
                     L"InitV1_0() - Failed to create S2 input tensor 1 (PHMAG)",
                     L"InitV1_0() - S2 input tensor 1 is nullptr"});
    specs.push_back({in_state_S2, stateLen, shapeInState_S2, 4, &inputTensors_S2,
                     L"InitV1_0() - Failed to create S2 input tensor 2 (PHMAG)",
                     L"InitV1_0() - S2 input tensor 2 is nullptr"});
    specs.push_back({out_phase, block_len, shapeOut_S2, 3, &outputTensors_S2,
                     L"InitV1_0() - Failed to create S2 output tensor 1 (PHMAG)",
                     L"InitV1_0() - S2 output tensor 1 is nullptr"});
    specs.push_back({out_state_S2, stateLen, shapeOutState_S2, 4, &outputTensors_S2,
                     L"InitV1_0() - Failed to create S2 output tensor 2 (PHMAG)",
                     L"InitV1_0() - S2 output tensor 2 is nullptr"});
  }
  for (const TensorSpec& spec : specs) {
    OrtValue* tensor = nullptr;
    if (!CheckOrtStatus(ortApi->CreateTensorWithDataAsOrtValue(
            memoryInfo, spec.buffer, static_cast<size_t>(spec.floats) * sizeof(float), spec.shape, spec.rank,
            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor))) {
      DTLN_ASSERT(L"", spec.createFailed);
      return kRunnerFailed;
    }
    if (!tensor) {
      DTLN_ASSERT(L"", spec.isNull);
      return kRunnerMissingPointer;
    }
    spec.target->push_back(tensor);
  }
  return kRunnerOk;
}
