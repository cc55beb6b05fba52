// DTLNRunner: turns a stream of audio hops into noise-suppressed hops with a
// DTLN-family model run by ONNX Runtime.
//
// One runner per processing thread; it has no lock and must be constructed,
// initialised, used and terminated by that thread (or by another while that
// thread is stopped). Life: construct -> exactly one initialiser (InitV1_0
// for model types 1, 2, 4; InitV1_1 for 5, 6) -> one frame algorithm call
// per hop (ProcessV1_0 for 1, 2, 4; ProcessV1_1 for 5; ProcessV1_2 for 6) ->
// Terminate and/or destruction. Other model types select nothing.
//
// Samples are mono floats in [-1, 1]. Each frame call consumes block_shift
// samples of inData and writes block_shift samples to outData, which must not
// overlap inData; the output lags the input by block_len - block_shift
// samples. All buffers and tensors are created by the initialiser; a frame
// call allocates nothing of its own. The initialiser refuses a model whose
// tensors do not hold the number of values the runner binds them over.
//
// Failures are reported under the scope "DTLN-onnx" and returned as the
// result codes below; a runner whose initialisation failed answers every
// frame call with a code and a report instead of crashing.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "dspmath.h"
#include "engine/ModelType.h"

// Result codes of the runner's operations.
constexpr int32_t kRunnerOk = 0;
constexpr int32_t kRunnerFailed = 1;          // runtime call failed, value out of range, no such adapter
constexpr int32_t kRunnerMissingPointer = 7;  // null argument, allocation failure, object not created
constexpr int32_t kRunnerGraphicsFailed = 18;  // DXGI or Direct3D 12 call failed
constexpr int32_t kRunnerMathFailed = -1;     // signal-math operation failed during processing

// A short text for a result code, for tools and logs.
const char* RunnerResultText(int32_t result);

// Model types (engine/ModelType.h): DTLN 1 spectral stage + time-domain
// stage; STLN 2 spectral stage only; PHMAG 4 spectral stage + phase stage
// from one file; PMLN 5 one stage fed magnitude and phase; PM2LN 6 as PMLN
// with the magnitude factor m turned into 2*m*m.

constexpr int kModelPathChars = 260;  // including the terminating zero
// The environment each runner creates. The runtime keeps one environment per
// process while any holder is left, so a caller that holds one of these
// makes every runner's creation a reference to it.
constexpr OrtLoggingLevel kRunnerEnvLogLevel = ORT_LOGGING_LEVEL_WARNING;
constexpr const char* kRunnerEnvLogId = "STLN Run";
// Lengths accepted by the initialisers: greater than 0 and below this.
constexpr int kMaxRunnerLength = 100000;
// Largest recurrent state (floats) the two-session initialiser accepts.
constexpr uint64_t kMaxStateFloats = 1000000;

class DTLNRunner {
 public:
  // Stores the arguments; validates nothing and touches neither ONNX Runtime
  // nor the math library. ortApi and logFile are borrowed and must outlive
  // the runner's use of them.
  DTLNRunner(bool useDirectML, const OrtApi* ortApi, int block_len, int block_shift, bool useHann,
             int modelType, FILE* logFile);
  ~DTLNRunner();
  DTLNRunner(const DTLNRunner&) = delete;
  DTLNRunner& operator=(const DTLNRunner&) = delete;

  // Initialisers; path1/path2 may be null (defaults "./dtln_1_8ms.onnx" and,
  // for model type 1, "./dtln_2_8ms.onnx"); InitV1_1 ignores path2. adapterNo
  // selects the DirectML adapter when useDirectML is set. Returns 0, 1, 7 or
  // 18; a failure leaves what was created for Terminate to release.
  int32_t InitV1_0(const wchar_t* path1, const wchar_t* path2, int adapterNo);
  int32_t InitV1_1(const wchar_t* path1, const wchar_t* path2, int adapterNo);

  // Frame algorithms: 0, 7 (null argument or not initialised), 1 (model run
  // failed), -1 (transform or vector operation failed). strength >= 1 means
  // fully processed, 0 the input delayed as the output is (block_len -
  // block_shift samples); in between the two are mixed, aligned.
  int32_t ProcessV1_0(const float* inData, float* outData);
  int32_t ProcessV1_1(const float* inData, float* outData, float strength);
  int32_t ProcessV1_2(const float* inData, float* outData, float strength);

  // ProcessV1_0 of model type 1 in its two halves, for an offline caller
  // that overlaps them: the spectral stage (front, session 1, inverse
  // transform into block, block_len floats, 64-byte aligned) and the time
  // stage (session 2 on block, overlap-add, output hop). Hop by hop, the
  // spectral stage of hop k followed by the time stage of hop k gives
  // exactly what ProcessV1_0 gives. The two touch disjoint parts of the
  // runner (stage 1 state, transform and spectra; stage 2 state, out_block,
  // out_buffer, estimated_block), so one thread may run the spectral stage
  // of hop k + 1 while another runs the time stage of hop k, as long as the
  // spectral stage writes a block other than estimated_block and each stage
  // sees its hops in order. Results as ProcessV1_0; 1 for another model type.
  int32_t ProcessV1_0SpectralStage(const float* inData, float* block);
  int32_t ProcessV1_0TimeStage(const float* block, float* outData);

  // Whether a model type selects an initialiser and a frame algorithm.
  static bool IsKnownModelType(int modelType);
  // The initialiser chosen by modelType; for any other type nothing is
  // called and the result is 1.
  int32_t InitForModelType(const wchar_t* path1, const wchar_t* path2, int adapterNo);
  // The frame algorithm chosen by modelType (strength only for 5 and 6); for
  // any other type nothing is called and the result is 1.
  int32_t ProcessForModelType(const float* inData, float* outData, float strength);

  // Releases tensors, names, runtime objects and buffers; always 0; harmless
  // when repeated or after a failed initialisation.
  int32_t Terminate();

  // True for a null status (or a null table); otherwise traces the status's
  // message, releases it and returns false.
  bool CheckOrtStatus(OrtStatus* status);
  // Reads count input (isInput) or output names of session into the name
  // arrays of sessionIndex (1: S1, other: S2) and the dimensions of tensors 0
  // and 1 into dims0 (3 values) and dims1 (4 values). 0 or 1.
  int32_t SessionGetNames(OrtSession* session, int count, int sessionIndex, bool isInput, int64_t* dims0,
                          int64_t* dims1);
  // SessionGetNames for the inputs (dimsIn0/dimsIn1) then the outputs
  // (dimsOut0/dimsOut1). 0 or 1.
  int32_t SetupSession(OrtSession* session, int sessionIndex, int inputCount, int outputCount);

  // Symmetric Hann window: w[i] = 0.5 - 0.5 * cos(i * 6.28318 / (N - 1)).
  static void MakeHannWindow(float* w, int N);

  // Fields, in this order; the microphone thread reads vadThreshold,
  // block_len, fft and in_blockFFT between frame calls.
  float vadThreshold;
  wchar_t modelPath1[kModelPathChars];
  wchar_t modelPath2[kModelPathChars];
  int32_t block_len;
  int32_t block_shift;
  int32_t fftLen;   // block_len + 2: floats of one CCS spectrum
  int32_t cplxLen;  // (block_len + 2) / 2: complex bins
  int32_t stateLen;  // floats of one recurrent state tensor
  FILE* logFile;
  const OrtApi* ortApi;
  bool useDirectML;
  bool useHann;
  int32_t modelType;
  OrtRunOptions* runOpts = nullptr;
  OrtMemoryInfo* memoryInfo = nullptr;
  int32_t inputCount_S1 = 0;
  int32_t inputCount_S2 = 0;
  int32_t outputCount_S1 = 0;
  int32_t outputCount_S2 = 0;
  int64_t shapeIn_S1[3], shapeInState_S1[4], shapeOut_S1[3], shapeOutState_S1[4];
  int64_t shapeIn_S2[3], shapeInState_S2[4], shapeOut_S2[3], shapeOutState_S2[4];
  int64_t dimsIn0[3], dimsIn1[4], dimsOut0[3], dimsOut1[4];
  std::vector<OrtValue*> inputTensors_S1;
  std::vector<OrtValue*> outputTensors_S1;
  std::vector<OrtValue*> inputTensors_S2;
  std::vector<OrtValue*> outputTensors_S2;
  OrtSession* pSession_1 = nullptr;
  std::vector<char*> inputNames_S1;  // owned copies (malloc), in the runtime's index order
  std::vector<char*> outputNames_S1;
  OrtSession* pSession_2 = nullptr;
  std::vector<char*> inputNames_S2;
  std::vector<char*> outputNames_S2;
  OrtEnv* env = nullptr;
  OrtAllocator* allocator = nullptr;  // the runtime's default allocator, borrowed
  OrtSessionOptions* sessionOptions = nullptr;
  FFTContext fft;

  float* in_block = nullptr;
  float* hann_block = nullptr;
  float* estimated_block = nullptr;
  float* out_block = nullptr;
  float* out_buffer = nullptr;
  float* in_blockFFT = nullptr;
  float* out_blockFFT = nullptr;
  float* in_mag = nullptr;
  float* out_mag = nullptr;
  float* unityvec = nullptr;
  float* in_phase = nullptr;
  float* out_phase = nullptr;
  float* window = nullptr;
  float* in_state_S1 = nullptr;
  float* out_state_S1 = nullptr;
  float* in_state_S2 = nullptr;
  float* out_state_S2 = nullptr;
  float* one = nullptr;
  float* recip = nullptr;

 private:
  enum class Variant { V1_0, V1_1 };
  int32_t Init(Variant variant, const wchar_t* path1, const wchar_t* path2, int adapterNo);
  // Fresh session options for the CPU: one intra-operator thread, every
  // graph optimisation. A failure reports "<call>() failed" + context.
  int32_t CreateSessionOptions(const wchar_t* prefix, const wchar_t* context);
  int32_t CreateSessions(Variant variant, const wchar_t* prefix);
  int32_t AllocateBuffers(const wchar_t* prefix);
  int32_t CreateTensorsV1_0();
  int32_t CreateTensorsV1_1();
  // Provider set-up of the initialisers (DirectML when useDirectML is set).
  int32_t SetupProvider(Variant variant, int adapterNo);
  // One Run of a stage over its bound tensors; false after reporting.
  bool RunStage(OrtSession* session, const OrtRunOptions* options, const std::vector<char*>& inputNames,
                const std::vector<OrtValue*>& inputs, const std::vector<char*>& outputNames,
                std::vector<OrtValue*>& outputs, const wchar_t* prefix);
  // Common front of the frame algorithms: checks, slide, window, forward FFT,
  // magnitude.
  int32_t ProcessFront(const float* inData, const float* outData, const wchar_t* prefix);
  int32_t ProcessMagPhase(const float* inData, float* outData, float strength, bool squareMagnitude,
                          const wchar_t* prefix);
  // ProcessV1_0 up to its inverse transform into block; outData is only
  // checked for null.
  int32_t SpectralStage(const float* inData, const float* outData, float* block, const wchar_t* prefix);
  // Model type 1's session 2 on block, overlap-add, output hop.
  int32_t TimeStage(const float* block, float* outData, const wchar_t* prefix);
  // Refuses a model whose bound tensors hold another number of values than
  // the frame algorithm reads or writes through them (the model's shape
  // against the buffer); stage-1 dimensions as read from session 1.
  int32_t CheckTensorCounts(bool v1_0, const wchar_t* prefix, const int64_t (&in0)[3],
                            const int64_t (&in1)[4], const int64_t (&out0)[3], const int64_t (&out1)[4]);
  void OverlapAdd(const float* block);
  // Hands a stage's new recurrent state to its next run: by exchanging the
  // two state buffers (and their tensors) when their shapes agree, else by
  // copying stateLen floats. Either way inState then holds the new state.
  void CarryState(bool exchange, std::vector<OrtValue*>& inputs, std::vector<OrtValue*>& outputs,
                  float*& inState, float*& outState);
  // Set by the initialiser: whether each stage's state tensors can be
  // exchanged (both exist, same shape).
  bool exchangeState_S1 = false;
  bool exchangeState_S2 = false;
};
