// A model file opened with ONNX Runtime's C API, for checking what the model
// tool wrote: the declared inputs and outputs, and runs on sample data.
//
// The runtime is loaded once per process from SIL_BIN_DIR, as the library
// itself does, and its function table taken at API version 16. Failures throw
// std::runtime_error with the runtime's message, so a test shows which model
// and which call failed.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <string>
#include <vector>

struct TensorInfo {
  std::string name;
  ONNXTensorElementDataType type;
  std::vector<int64_t> dims;  // free dimensions as the runtime reports them (-1)
};

struct Tensor {
  std::vector<int64_t> dims;
  std::vector<float> data;
};

class OrtModel {
 public:
  explicit OrtModel(const std::string& path);
  ~OrtModel();
  OrtModel(const OrtModel&) = delete;
  OrtModel& operator=(const OrtModel&) = delete;

  const std::vector<TensorInfo>& inputs() const { return inputs_; }
  const std::vector<TensorInfo>& outputs() const { return outputs_; }

  // One run over float inputs, in input order; the outputs in output order.
  std::vector<Tensor> run(const std::vector<Tensor>& feeds);

  // The runtime's function table (loaded on first use).
  static const OrtApi& api();

 private:
  std::vector<TensorInfo> readInfos(bool isInput);

  OrtSession* session_ = nullptr;
  std::vector<TensorInfo> inputs_;
  std::vector<TensorInfo> outputs_;
};

// Path of a model in SIL_MODELS_DIR.
std::string modelPath(const std::string& file);
