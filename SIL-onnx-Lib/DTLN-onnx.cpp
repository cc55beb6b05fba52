// DTLNRunner: construction, release, status checks and the reading of a
// session's tensor names and dimensions. The initialisers, the provider
// set-up and the frame algorithms live in the sibling DTLN-onnx-*.cpp files.
#include "DTLN-onnx.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DTLN-onnx-reports.h"
#include "platform/WideText.h"

namespace {

// Starting shapes for a block of 512 samples: 512 + 2 floats make a spectrum of 514, or 257
// complex bins. The state shape holds 1 * 2 * 128 * 2 = 512 floats, the constructor's stateLen.
constexpr int64_t kDefaultShapeSpectrum[3] = {1, 1, 257};
constexpr int64_t kDefaultShapeBlock[3] = {1, 1, 512};
constexpr int64_t kDefaultShapeState[4] = {1, 2, 128, 2};
constexpr int64_t kDefaultDims0[3] = {1, 1, 514};

// N is deduced from both arrays, so copying a 3-value shape into a 4-value one does not compile,
// and sizeof(to) covers the whole array.
template <size_t N>
void CopyShape(int64_t (&to)[N], const int64_t (&from)[N]) {
  std::memcpy(to, from, sizeof(to));
}

// The copies come from malloc in SessionGetNames, hence free. Clearing the vector keeps a repeated
// Terminate from freeing them twice.
void FreeNames(std::vector<char*>& names) {
  for (char* name : names) std::free(name);
  names.clear();
}

}  // namespace

const char* RunnerResultText(int32_t result) {
  switch (result) {
    case kRunnerOk: return "success";
    case kRunnerFailed: return "a runtime call failed, a value was out of range or the adapter does not exist";
    case kRunnerMissingPointer: return "a required pointer is missing (null argument, allocation failure or object not created)";
    case kRunnerGraphicsFailed: return "a DXGI or Direct3D 12 call failed";
    case kRunnerMathFailed: return "a signal-math operation failed";
    default: return "unknown result";
  }
}

// fftLen and cplxLen follow from block_len_: 512 gives 514 and 257. The shapes set in the body are
// fixed and do not follow the argument.
DTLNRunner::DTLNRunner(bool useDirectML_, const OrtApi* ortApi_, int block_len_, int block_shift_, bool useHann_,
                       int modelType_, FILE* logFile_)
    : vadThreshold(6.0f),
      modelPath1{},
      modelPath2{},
      block_len(block_len_),
      block_shift(block_shift_),
      fftLen(block_len_ + 2),
      cplxLen((block_len_ + 2) / 2),
      stateLen(512),
      logFile(logFile_),
      ortApi(ortApi_),
      useDirectML(useDirectML_),
      useHann(useHann_),
      modelType(modelType_) {
  CopyShape(shapeIn_S1, kDefaultShapeSpectrum);
  CopyShape(shapeInState_S1, kDefaultShapeState);
  CopyShape(shapeOut_S1, kDefaultShapeSpectrum);
  CopyShape(shapeOutState_S1, kDefaultShapeState);
  CopyShape(shapeIn_S2, kDefaultShapeBlock);
  CopyShape(shapeInState_S2, kDefaultShapeState);
  CopyShape(shapeOut_S2, kDefaultShapeBlock);
  CopyShape(shapeOutState_S2, kDefaultShapeState);
  CopyShape(dimsIn0, kDefaultDims0);
  CopyShape(dimsIn1, kDefaultShapeState);
  CopyShape(dimsOut0, kDefaultDims0);
  CopyShape(dimsOut1, kDefaultShapeState);
  printf("\nONNX DTLN inference:\n");
}

DTLNRunner::~DTLNRunner() {
  // Works after an explicit Terminate too: by then the pointers are null and the arrays empty.
  Terminate();
  // fft releases its buffers and unloads its library in its own destructor.
}

// Must accept the same types as the switches in InitForModelType and ProcessForModelType; a new
// type has to be added to all three.
bool DTLNRunner::IsKnownModelType(int type) {
  switch (type) {
    case kModelTypeDTLN:
    case kModelTypeSTLN:
    case kModelTypePHMAG:
    case kModelTypePMLN:
    case kModelTypePM2LN:
      return true;
    default:
      return false;
  }
}

int32_t DTLNRunner::InitForModelType(const wchar_t* path1, const wchar_t* path2, int adapterNo) {
  switch (modelType) {
    case kModelTypeDTLN:
    case kModelTypeSTLN:
    case kModelTypePHMAG:
      return InitV1_0(path1, path2, adapterNo);
    // These two types share an initialiser and part only in ProcessForModelType.
    case kModelTypePMLN:
    case kModelTypePM2LN:
      return InitV1_1(path1, path2, adapterNo);
    default:
      return kRunnerFailed;
  }
}

int32_t DTLNRunner::ProcessForModelType(const float* inData, float* outData, float strength) {
  switch (modelType) {
    case kModelTypeDTLN:
    case kModelTypeSTLN:
    case kModelTypePHMAG:
      // This algorithm has no strength parameter, so the argument is ignored for these types.
      return ProcessV1_0(inData, outData);
    case kModelTypePMLN:
      return ProcessV1_1(inData, outData, strength);
    case kModelTypePM2LN:
      return ProcessV1_2(inData, outData, strength);
    default:
      return kRunnerFailed;
  }
}

// Releases go from the dependent objects to what they rest on, and ortApi is cleared last because
// the releases are called through it. Nothing here restores the table, so the runner cannot be
// initialised again afterwards.
int32_t DTLNRunner::Terminate() {
  // Without a table nothing runtime-made can be held (the initialiser needs it
  // to create anything), so only the buffers remain to free.
  const OrtApi* api = ortApi;
  // Every tensor held is released, whatever the session's count says: the
  // arrays only ever hold tensors that were created.
  auto releaseValues = [api](std::vector<OrtValue*>& tensors) {
    for (OrtValue* tensor : tensors) {
      if (api && tensor) api->ReleaseValue(tensor);
    }
  };
  // Tensors go before the buffers freed below, because they are bound over that memory.
  releaseValues(inputTensors_S1);
  releaseValues(inputTensors_S2);
  releaseValues(outputTensors_S1);
  releaseValues(outputTensors_S2);
  inputTensors_S1.clear();
  inputTensors_S2.clear();
  outputTensors_S1.clear();
  outputTensors_S2.clear();

  FreeNames(inputNames_S1);
  FreeNames(outputNames_S1);
  FreeNames(inputNames_S2);
  FreeNames(outputNames_S2);

  if (api) {
    // Sessions are released ahead of the environment they were created in.
    if (pSession_1) api->ReleaseSession(pSession_1);
    if (pSession_2) api->ReleaseSession(pSession_2);
    if (env) api->ReleaseEnv(env);
    if (memoryInfo) api->ReleaseMemoryInfo(memoryInfo);
    if (runOpts) api->ReleaseRunOptions(runOpts);
    if (sessionOptions) api->ReleaseSessionOptions(sessionOptions);
  }
  // Nulling the pointers is what makes a second call do nothing.
  pSession_1 = nullptr;
  pSession_2 = nullptr;
  env = nullptr;
  memoryInfo = nullptr;
  runOpts = nullptr;
  sessionOptions = nullptr;

  // Walks the addresses of the members so that each can be nulled as well as freed. A new buffer
  // must be added to this list and come from an allocation that std::free accepts.
  for (float** buffer : {&in_block, &hann_block, &estimated_block, &out_block, &out_buffer, &in_blockFFT,
                         &out_blockFFT, &in_mag, &out_mag, &unityvec, &in_phase, &out_phase, &window,
                         &in_state_S1, &out_state_S1, &in_state_S2, &out_state_S2, &one, &recip}) {
    // Freeing null does nothing, so a runner whose initialisation stopped halfway needs no special
    // case.
    std::free(*buffer);
    *buffer = nullptr;
  }
  exchangeState_S1 = false;
  exchangeState_S2 = false;
  ortApi = nullptr;
  return kRunnerOk;
}

bool DTLNRunner::CheckOrtStatus(OrtStatus* status) {
  // Without a table a status can be neither read nor released, so it is passed over as success.
  if (!status || !ortApi) return true;
  const char* message = ortApi->GetErrorMessage(status);
  // Widened into its own string for the trace; the message belongs to the status and must not be
  // used once that is released.
  const std::wstring wide = platform::WidenUtf8(message ? message : "");
  DTLN_TRACE(L"Onnxruntime API call failed - %ls", wide.c_str());
  ortApi->ReleaseStatus(status);
  return false;
}

// Names are gathered in a local list and copied to the member array only after every tensor has
// passed, so a refused model adds none. dims0 and dims1 may already be written by then. Names are
// appended, so a second call for the same session and direction would double them. A failed name
// copy returns kRunnerMissingPointer and leaves the earlier copies for Terminate.
int32_t DTLNRunner::SessionGetNames(OrtSession* session, int count, int sessionIndex, bool isInput, int64_t* dims0,
                                    int64_t* dims1) {
  constexpr const wchar_t* kPrefix = L"SessionGetNames() - ";
  if (!ortApi || !allocator) {
    DTLN_ASSERT(kPrefix, L"allocator == NULL");
    return kRunnerFailed;
  }
  std::vector<std::string> names;
  // A negative count would turn into a huge size in reserve; the loop below simply does not run
  // for it.
  if (count > 0) names.reserve(count);
  std::vector<int64_t> dims;
  for (int i = 0; i < count; ++i) {
    char* name = nullptr;
    OrtStatus* status = isInput ? ortApi->SessionGetInputName(session, i, allocator, &name)
                                : ortApi->SessionGetOutputName(session, i, allocator, &name);
    if (!CheckOrtStatus(status)) {
      DTLN_ASSERT(kPrefix, L"SessionGetInputName() / SessionGetOutputName() failed");
      return kRunnerFailed;
    }
    // Copied at once, so the runtime's string can go back to the allocator it came from before any
    // later exit.
    names.emplace_back(name ? name : "");
    if (!CheckOrtStatus(ortApi->AllocatorFree(allocator, name))) {
      DTLN_ASSERT(kPrefix, L"AllocatorFree() failed");
      return kRunnerFailed;
    }

    OrtTypeInfo* typeInfo = nullptr;
    status = isInput ? ortApi->SessionGetInputTypeInfo(session, i, &typeInfo)
                     : ortApi->SessionGetOutputTypeInfo(session, i, &typeInfo);
    if (!CheckOrtStatus(status)) {
      DTLN_ASSERT(kPrefix, L"SessionGetInputTypeInfo() / SessionGetOutputTypeInfo() failed");
      return kRunnerFailed;
    }
    // The tensor information belongs to typeInfo; release typeInfo on every
    // way out of this iteration.
    struct TypeInfoGuard {
      // Keeps its own copy of the table pointer, so its destructor does not depend on the runner's
      // member.
      const OrtApi* api;
      OrtTypeInfo* info;
      ~TypeInfoGuard() { api->ReleaseTypeInfo(info); }
    } guard{ortApi, typeInfo};
    const OrtTensorTypeAndShapeInfo* tensorInfo = nullptr;
    if (!CheckOrtStatus(ortApi->CastTypeInfoToTensorInfo(typeInfo, &tensorInfo)) || !tensorInfo) {
      DTLN_ASSERT(kPrefix, L"CastTypeInfoToTensorInfo() failed");
      return kRunnerFailed;
    }
    ONNXTensorElementDataType elementType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    if (!CheckOrtStatus(ortApi->GetTensorElementType(tensorInfo, &elementType))) {
      DTLN_ASSERT(kPrefix, L"GetTensorElementType() failed");
      return kRunnerFailed;
    }
    size_t dimCount = 0;
    if (!CheckOrtStatus(ortApi->GetDimensionsCount(tensorInfo, &dimCount))) {
      DTLN_ASSERT(kPrefix, L"GetDimensionsCount() failed");
      return kRunnerFailed;
    }
    // Sized before the call, as GetDimensions writes dimCount values into it. ONNX Runtime gives
    // -1 for a dimension the model leaves open.
    dims.assign(dimCount, 0);
    if (!CheckOrtStatus(ortApi->GetDimensions(tensorInfo, dims.data(), dimCount))) {
      DTLN_ASSERT(kPrefix, L"GetDimensions() failed");
      return kRunnerFailed;
    }
    // The runner binds every tensor as 32-bit float with 3 dimensions for
    // tensor 0 and 4 for tensor 1, and its dimension arrays hold no more:
    // refuse any other model here rather than on every run.
    if (i < 2) {
      const size_t expected = i == 0 ? 3 : 4;
      if (elementType != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        DTLN_ASSERT_VALUE(kPrefix, isInput ? L"input %d is not a 32-bit float tensor"
                                           : L"output %d is not a 32-bit float tensor", i);
        return kRunnerFailed;
      }
      if (dimCount != expected) {
        DTLN_ASSERT_VALUE(kPrefix, i == 0 ? L"tensor 0 must have 3 dimensions, has %d"
                                          : L"tensor 1 must have 4 dimensions, has %d",
                          static_cast<int>(dimCount));
        return kRunnerFailed;
      }
      // Reached only when dimCount equals expected, so the copy of 3 or 4 values stays inside both
      // dims and the caller's array.
      std::memcpy(i == 0 ? dims0 : dims1, dims.data(), expected * sizeof(int64_t));
    }
  }

  std::vector<char*>& target = sessionIndex == 1 ? (isInput ? inputNames_S1 : outputNames_S1)
                                                 : (isInput ? inputNames_S2 : outputNames_S2);
  for (const std::string& name : names) {
    // One byte more than the length, so that the copy below includes the terminating zero.
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (!copy) {
      DTLN_ASSERT(kPrefix, L"Failed to allocate a name copy");
      return kRunnerMissingPointer;
    }
    std::memcpy(copy, name.c_str(), name.size() + 1);
    target.push_back(copy);
  }
  return kRunnerOk;
}

// Both sessions share the four dims arrays, so a call for session 2 overwrites what session 1
// left; stage-1 values needed later must be copied first.
int32_t DTLNRunner::SetupSession(OrtSession* session, int sessionIndex, int inputCount, int outputCount) {
  int32_t r = SessionGetNames(session, inputCount, sessionIndex, true, dimsIn0, dimsIn1);
  if (r != kRunnerOk) {
    DTLN_RESULT(r, L"SetupSession() - SessionGetNames() for input failed");
    return r;
  }
  r = SessionGetNames(session, outputCount, sessionIndex, false, dimsOut0, dimsOut1);
  if (r != kRunnerOk) {
    DTLN_RESULT(r, L"SetupSession() - SessionGetNames() for output failed");
    return r;
  }
  return kRunnerOk;
}

void DTLNRunner::MakeHannWindow(float* w, int N) {
  // The constant is 6.28318 rather than 2*pi, and the window is symmetric
  // (N - 1), so w[N-1] is a tiny positive value, not 0.
  if (N == 1) {
    // With one sample the divisor N - 1 would be 0 and the result not a number.
    w[0] = 0.0f;
    return;
  }
  for (int i = 0; i < N; ++i) {
    // Computed in double and narrowed at the end. For N = 5 the values are about 0, 0.5, 1, 0.5
    // and 0.
    w[i] = static_cast<float>(0.5 - 0.5 * std::cos(i * 6.28318 / (N - 1)));
  }
}
