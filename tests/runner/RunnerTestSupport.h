// Shared pieces of the runner tests: the ONNX Runtime table, model paths and
// helpers to drive a runner hop by hop.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DTLN-onnx.h"

// The runtime's table at API version 16 (loaded once); null when the runtime
// is missing, with the reason in *error.
const OrtApi* TestOrtApi(std::string* error = nullptr);

// <build>/models/<stem>.onnx (SIL_MODELS_DIR) as a wide path.
std::wstring TestModelPath(const std::string& stem);
// A file of the DTLN authors' models ("model_1.onnx", "model_2.onnx"); empty
// when the folder is not there.
std::wstring DtlnModelPath(const std::string& file);

// Runs `input` (a whole number of hops) through the runner's frame algorithm
// for its type; every call must succeed. Returns the output.
std::vector<float> RunHops(DTLNRunner& runner, const std::vector<float>& input, float strength = 1.0f);

// Seeded uniform noise in [-amplitude, amplitude].
// Everything a FILE* log received so far.
std::string ReadLog(FILE* log);

std::vector<float> SeededNoise(size_t samples, unsigned seed, float amplitude = 0.5f);
