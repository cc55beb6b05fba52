// DTLNRunner frame algorithms: one hop in, one hop out. Slide the analysis
// block, window, forward FFT, model run(s) with the recurrent state carried
// over, rebuild the spectrum, inverse FFT, overlap-add. Nothing here
// allocates: every buffer and tensor was made by the initialiser, and a
// report (failure path only) is the one exception.
#include <cmath>
#include <cstring>
#include <utility>

#include "DTLN-onnx-reports.h"
#include "DTLN-onnx.h"
#include "dspmath-polar.h"

namespace {

constexpr float kMagnitudeFloor = 1e-7f;  // keeps 1 / |X| finite
constexpr float kSquaredMaskGain = 2.0f;  // PM2LN: m -> 2 * m * m
constexpr float kFullStrength = 1.0f;

constexpr const wchar_t* kPrefixV1_0 = L"ProcessV1_0() - ";
constexpr const wchar_t* kPrefixV1_1 = L"ProcessV1_1() - ";
constexpr const wchar_t* kPrefixV1_2 = L"ProcessV1_2() - ";

}  // namespace

bool DTLNRunner::RunStage(OrtSession* session, const OrtRunOptions* options, const std::vector<char*>& inputNames,
                          const std::vector<OrtValue*>& inputs, const std::vector<char*>& outputNames,
                          std::vector<OrtValue*>& outputs, const wchar_t* prefix) {
  // A runner whose initialisation stopped part way may lack the session or
  // some tensors; the runtime must not be handed a null session or more
  // tensors than names.
  bool ran = false;
  if (ortApi && session && inputs.size() <= inputNames.size() && outputs.size() <= outputNames.size()) {
    ran = CheckOrtStatus(ortApi->Run(session, options, inputNames.data(), inputs.data(), inputs.size(),
                                     outputNames.data(), outputs.size(), outputs.data()));
  }
  if (!ran) DTLN_ASSERT(prefix, L"onnxruntime failed to run the model");
  return ran;
}

int32_t DTLNRunner::ProcessFront(const float* inData, const float* outData, const wchar_t* prefix) {
  if (!inData) {
    DTLN_ASSERT(prefix, L"inData == NULL");
    return kRunnerMissingPointer;
  }
  if (!outData) {
    DTLN_ASSERT(prefix, L"outData == NULL");
    return kRunnerMissingPointer;
  }
  if (!in_block) {
    DTLN_ASSERT(prefix, L"in_block == NULL");
    return kRunnerMissingPointer;
  }
  const int keep = block_len - block_shift;
  std::memmove(in_block, in_block + block_shift, static_cast<size_t>(keep) * sizeof(float));
  std::memcpy(in_block + keep, inData, static_cast<size_t>(block_shift) * sizeof(float));

  const float* source = in_block;
  if (useHann) {
    if (vectorMultiply(fft, in_block, window, hann_block, block_len) != DSP_OK) {
      DTLN_ASSERT(prefix, L"vectorMultiply() failed");
      return kRunnerMathFailed;
    }
    source = hann_block;
  }
  if (fftForward(fft, source, in_blockFFT, block_len) != DSP_OK) {
    DTLN_ASSERT(prefix, L"fftForward() failed");
    return kRunnerMathFailed;
  }
  if (vectorComplexMagnitude(fft, in_blockFFT, in_mag, cplxLen) != DSP_OK) {
    DTLN_ASSERT(prefix, L"vectorComplexMagnitude() failed");
    return kRunnerMathFailed;
  }
  return kRunnerOk;
}

// One pass: shift the buffer by a hop and add the new block. Reading ahead
// of the write (i + block_shift > i) makes the in-place loop safe; the new
// tail starts from +0 as a cleared buffer would (so -0 in block gives +0).
void DTLNRunner::OverlapAdd(const float* block) {
  const int keep = block_len - block_shift;
  float* __restrict out = out_buffer;
  const float* __restrict in = block;
  const float* ahead = out + block_shift;
  for (int i = 0; i < keep; ++i) out[i] = ahead[i] + in[i];
  for (int i = keep; i < block_len; ++i) out[i] = 0.0f + in[i];
}

// The model wrote the new state into outState; exchanging the buffers makes
// it the next input without copying it, and leaves the old state as the
// next output's space.
void DTLNRunner::CarryState(bool exchange, std::vector<OrtValue*>& inputs, std::vector<OrtValue*>& outputs,
                            float*& inState, float*& outState) {
  if (exchange) {
    std::swap(inputs[1], outputs[1]);
    std::swap(inState, outState);
  } else {
    std::memcpy(inState, outState, static_cast<size_t>(stateLen) * sizeof(float));
  }
}

int32_t DTLNRunner::ProcessV1_0(const float* inData, float* outData) {
  int32_t r = SpectralStage(inData, outData, estimated_block, kPrefixV1_0);
  if (r != kRunnerOk) return r;
  if (modelType == kModelTypeDTLN) return TimeStage(estimated_block, outData, kPrefixV1_0);
  OverlapAdd(estimated_block);
  std::memcpy(outData, out_buffer, static_cast<size_t>(block_shift) * sizeof(float));
  return kRunnerOk;
}

int32_t DTLNRunner::ProcessV1_0SpectralStage(const float* inData, float* block) {
  if (modelType != kModelTypeDTLN) {
    DTLN_ASSERT(kPrefixV1_0, L"the stages are those of model type 1");
    return kRunnerFailed;
  }
  if (!block) {
    DTLN_ASSERT(kPrefixV1_0, L"block == NULL");
    return kRunnerMissingPointer;
  }
  return SpectralStage(inData, block, block, kPrefixV1_0);
}

int32_t DTLNRunner::ProcessV1_0TimeStage(const float* block, float* outData) {
  if (modelType != kModelTypeDTLN) {
    DTLN_ASSERT(kPrefixV1_0, L"the stages are those of model type 1");
    return kRunnerFailed;
  }
  if (!block) {
    DTLN_ASSERT(kPrefixV1_0, L"block == NULL");
    return kRunnerMissingPointer;
  }
  if (!outData) {
    DTLN_ASSERT(kPrefixV1_0, L"outData == NULL");
    return kRunnerMissingPointer;
  }
  if (!in_block) {
    DTLN_ASSERT(kPrefixV1_0, L"in_block == NULL");
    return kRunnerMissingPointer;
  }
  return TimeStage(block, outData, kPrefixV1_0);
}

// Everything of ProcessV1_0 up to the inverse transform, which writes block.
// outData is only checked here (the front's null test).
int32_t DTLNRunner::SpectralStage(const float* inData, const float* outData, float* block,
                                  const wchar_t* prefix) {
  int32_t r = ProcessFront(inData, outData, prefix);
  if (r != kRunnerOk) return r;

  in_mag[0] = 0.0f;  // the DC bin carries no speech
  if (vectorAddConstant(fft, in_mag, kMagnitudeFloor, in_mag, cplxLen) != DSP_OK) {
    DTLN_ASSERT(prefix, L"vectorAddConstant() failed");
    return kRunnerMathFailed;
  }
  if (vectorDivide(fft, in_mag, one, recip, cplxLen) != DSP_OK) {
    DTLN_ASSERT(prefix, L"vectorDivide() failed");
    return kRunnerMathFailed;
  }
  if (vectorComplexMulByReal(fft, recip, in_blockFFT, in_phase, cplxLen) != DSP_OK) {
    DTLN_ASSERT(prefix, L"vectorComplexMulByReal() failed");
    return kRunnerMathFailed;
  }
  if (!RunStage(pSession_1, nullptr, inputNames_S1, inputTensors_S1, outputNames_S1, outputTensors_S1, prefix)) {
    return kRunnerFailed;
  }
  CarryState(exchangeState_S1, inputTensors_S1, outputTensors_S1, in_state_S1, out_state_S1);
  if (vectorMultiply(fft, out_mag, in_mag, out_mag, cplxLen) != DSP_OK) {
    DTLN_ASSERT(prefix, L"vectorMultiply() failed");
    return kRunnerMathFailed;
  }
  if (modelType == kModelTypePHMAG) {
    if (!RunStage(pSession_2, nullptr, inputNames_S2, inputTensors_S2, outputNames_S2, outputTensors_S2,
                  prefix)) {
      return kRunnerFailed;
    }
    CarryState(exchangeState_S2, inputTensors_S2, outputTensors_S2, in_state_S2, out_state_S2);
    if (vectorMultiply(fft, out_phase, in_phase, out_phase, cplxLen) != DSP_OK) {
      DTLN_ASSERT(prefix, L"vectorMultiply() failed");
      return kRunnerMathFailed;
    }
  }
  if (vectorComplexMulByReal(fft, out_mag, in_phase, out_blockFFT, cplxLen) != DSP_OK) {
    DTLN_ASSERT(prefix, L"vectorComplexMulByReal() failed");
    return kRunnerMathFailed;
  }
  if (fftInverse(fft, out_blockFFT, block, block_len) != DSP_OK) {
    DTLN_ASSERT(prefix, L"fftInverse() failed");
    return kRunnerMathFailed;
  }
  return kRunnerOk;
}

// The time-domain stage of model type 1 on block (the stage-2 input tensor
// is bound to estimated_block, so another block is copied there first),
// then the overlap-add and the output hop.
int32_t DTLNRunner::TimeStage(const float* block, float* outData, const wchar_t* prefix) {
  if (block != estimated_block) {
    std::memcpy(estimated_block, block, static_cast<size_t>(block_len) * sizeof(float));
  }
  if (!RunStage(pSession_2, nullptr, inputNames_S2, inputTensors_S2, outputNames_S2, outputTensors_S2,
                prefix)) {
    return kRunnerFailed;
  }
  CarryState(exchangeState_S2, inputTensors_S2, outputTensors_S2, in_state_S2, out_state_S2);
  OverlapAdd(out_block);
  std::memcpy(outData, out_buffer, static_cast<size_t>(block_shift) * sizeof(float));
  return kRunnerOk;
}

int32_t DTLNRunner::ProcessV1_1(const float* inData, float* outData, float strength) {
  return ProcessMagPhase(inData, outData, strength, false, kPrefixV1_1);
}

int32_t DTLNRunner::ProcessV1_2(const float* inData, float* outData, float strength) {
  return ProcessMagPhase(inData, outData, strength, true, kPrefixV1_2);
}

int32_t DTLNRunner::ProcessMagPhase(const float* inData, float* outData, float strength, bool squareMagnitude,
                                    const wchar_t* prefix) {
  int32_t r = ProcessFront(inData, outData, prefix);
  if (r != kRunnerOk) return r;

  // Model input: |X| in the lower half, arg X in the upper half.
  if (vectorComplexPhase(fft, in_blockFFT, in_mag + cplxLen, cplxLen) != DSP_OK) {
    DTLN_ASSERT(prefix, L"vectorComplexPhase() failed");
    return kRunnerMathFailed;
  }
  if (!RunStage(pSession_1, runOpts, inputNames_S1, inputTensors_S1, outputNames_S1, outputTensors_S1, prefix)) {
    return kRunnerFailed;
  }
  CarryState(exchangeState_S1, inputTensors_S1, outputTensors_S1, in_state_S1, out_state_S1);
  if (squareMagnitude) {
    if (vectorMultiply(fft, out_mag, out_mag, out_mag, cplxLen) != DSP_OK) {
      DTLN_ASSERT(prefix, L"vectorMultiply() failed");
      return kRunnerMathFailed;
    }
    if (vectorMultiplyConstant(fft, out_mag, kSquaredMaskGain, out_mag, cplxLen) != DSP_OK) {
      DTLN_ASSERT(prefix, L"vectorMultiplyConstant() failed");
      return kRunnerMathFailed;
    }
  }
  // A model that keeps every phase (all phase factors exactly 1, as
  // magnitude-only suppressors give) makes M * (cos arg X, sin arg X) equal
  // to m * X: the input spectrum scaled by the magnitude factors, with no
  // angle to turn back into a phasor and no M or P to form (out_mag then
  // keeps the model's factors). `one` holds cplxLen ones.
  const bool phaseKept =
      std::memcmp(out_mag + cplxLen, one, static_cast<size_t>(cplxLen) * sizeof(float)) == 0;
  if (phaseKept) {
    if (vectorComplexMulByReal(fft, out_mag, in_blockFFT, out_blockFFT, cplxLen) != DSP_OK) {
      DTLN_ASSERT(prefix, L"vectorComplexMulByReal() failed");
      return kRunnerMathFailed;
    }
  } else {
    // Enhanced magnitude M (lower half) and phase P (upper half).
    if (vectorMultiply(fft, out_mag, in_mag, out_mag, 2 * cplxLen) != DSP_OK) {
      DTLN_ASSERT(prefix, L"vectorMultiply() failed");
      return kRunnerMathFailed;
    }
    polarToSpectrum(out_mag, out_mag + cplxLen, out_blockFFT, cplxLen);
  }
  // Both ways write the 2 * cplxLen floats of out_blockFFT (all of them for
  // an even block) and the inverse all of estimated_block, so neither is
  // cleared first.
  if (fftLen > 2 * cplxLen) out_blockFFT[fftLen - 1] = 0.0f;
  if (fftInverse(fft, out_blockFFT, estimated_block, block_len) != DSP_OK) {
    DTLN_ASSERT(prefix, L"fftInverse() failed");
    return kRunnerMathFailed;
  }
  OverlapAdd(estimated_block);
  std::memcpy(outData, out_buffer, static_cast<size_t>(block_shift) * sizeof(float));

  // Mixed with the input as it was block_len - block_shift samples ago, the
  // time of the output hop: the front of the analysis block is exactly that
  // input. Mixing the newest hop instead would add the signal to itself
  // 24 ms late (at 512/128 and 16 kHz), a comb filter.
  if (strength < kFullStrength) {
    const float* dry = in_block;
    for (int i = 0; i < block_shift; ++i) {
      const double scaled = static_cast<double>(dry[i]) * (1.0 - static_cast<double>(strength));
      outData[i] = static_cast<float>(scaled + static_cast<double>(strength * outData[i]));
    }
  }
  return kRunnerOk;
}
