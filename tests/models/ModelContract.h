// What the runner asks of a model file, and the generated test models named
// by the tensor layout of their model type.
#pragma once

#include "OrtModel.h"

#include <string>
#include <vector>

enum class Kind { Mask, Time, MagPhase };

struct ModelType {
  const char* name;  // as in the file names
  Kind kind;
};

// Every model type the tool makes models for (types 1 and 4 share the mask
// layout of type 2; type 1's second stage is "dtln2").
const std::vector<ModelType>& modelTypes();
const std::vector<int>& blockLengths();

// Floats in tensor 0 of this kind for a block length.
int tensor0Length(Kind kind, int blockLen);

// Tensor names per kind: input 0, input 1, output 0, output 1.
std::vector<std::string> tensorNames(Kind kind);

// The ways a model breaks the two-input two-output contract (tensor 0 of
// three dimensions, tensor 1 of four, all float, fixed dimensions, state
// output like state input), one text per fault; empty for a sound model.
std::vector<std::string> contractFaults(const OrtModel& model);
