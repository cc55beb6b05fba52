/*
 * Fixed tables describe each model type's tensor layout, and contractFaults checks an opened model
 * against the shared contract. Faults are gathered as text instead of stopping at the first, so
 * one run lists everything wrong with a model.
 */
#include "ModelContract.h"

#include <algorithm>

const std::vector<ModelType>& modelTypes() {
  static const std::vector<ModelType> types = {
      {"dtln1", Kind::Mask},     {"dtln2", Kind::Time},      {"stln", Kind::Mask},
      {"phmag", Kind::Mask},     {"pmln", Kind::MagPhase},   {"pm2ln", Kind::MagPhase},
  };
  return types;
}

const std::vector<int>& blockLengths() {
  static const std::vector<int> lengths = {512, 1024};
  return lengths;
}

// A real FFT of blockLen samples has blockLen / 2 + 1 bins, and MagPhase holds two values per bin.
// For a block of 512 this gives 257 for Mask, 512 for Time and 514 for MagPhase.
int tensor0Length(Kind kind, int blockLen) {
  switch (kind) {
    case Kind::Mask: return blockLen / 2 + 1;
    case Kind::Time: return blockLen;
    case Kind::MagPhase: return blockLen + 2;
  }
  return 0;
}

std::vector<std::string> tensorNames(Kind kind) {
  switch (kind) {
    case Kind::Mask: return {"magnitude", "state_in", "mask", "state_out"};
    case Kind::Time: return {"block", "state_in", "block_out", "state_out"};
    case Kind::MagPhase: return {"mag_phase", "state_in", "factors", "state_out"};
  }
  return {};
}

namespace {

void tensorFaults(const std::vector<TensorInfo>& tensors, const std::string& side,
                  std::vector<std::string>& faults) {
  // The cap at two keeps a model with extra or missing tensors checkable; contractFaults reports
  // the wrong count itself.
  for (size_t i = 0; i < tensors.size() && i < 2; ++i) {
    const TensorInfo& t = tensors[i];
    const std::string what = side + " " + std::to_string(i);
    const size_t rank = i == 0 ? 3 : 4;
    if (t.dims.size() != rank) faults.push_back(what + " rank " + std::to_string(t.dims.size()));
    if (t.type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) faults.push_back(what + " type " + std::to_string(t.type));
    // Dims of {1, 1, -1} on input 0 add "input 0 free dimension".
    if (std::any_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d <= 0; }))
      faults.push_back(what + " free dimension");
  }
}

}  // namespace

std::vector<std::string> contractFaults(const OrtModel& model) {
  std::vector<std::string> faults;
  if (model.inputs().size() != 2) faults.push_back("input count " + std::to_string(model.inputs().size()));
  if (model.outputs().size() != 2) faults.push_back("output count " + std::to_string(model.outputs().size()));
  tensorFaults(model.inputs(), "input", faults);
  tensorFaults(model.outputs(), "output", faults);
  // The size test keeps index 1 in range when the count is already a fault.
  if (model.inputs().size() >= 2 && model.outputs().size() >= 2 &&
      model.inputs()[1].dims != model.outputs()[1].dims)
    faults.push_back("state dims differ");
  return faults;
}
