// The DirectML execution provider's function table, as ONNX Runtime hands it
// out through GetExecutionProviderApi("DML", ...). The C API header does not
// declare it; the members below are the table's leading entries, in the
// runtime's order, up to the last one the runner calls.
#pragma once

#include <onnxruntime_c_api.h>

struct IDMLDevice;
struct ID3D12CommandQueue;

struct OrtDmlApi {
  // Appends the provider on a device chosen by its ordinal (unused here).
  ORT_API2_STATUS(SessionOptionsAppendExecutionProvider_DML, _In_ OrtSessionOptions* options, int device_id);
  // Appends the provider over a DirectML device and a Direct3D 12 command
  // queue the caller created; the options keep their own references.
  ORT_API2_STATUS(SessionOptionsAppendExecutionProvider_DML1, _In_ OrtSessionOptions* options,
                  _In_ IDMLDevice* dml_device, _In_ ID3D12CommandQueue* cmd_queue);
};

// Provider name and table version the runner asks for.
constexpr const char* kDmlProviderName = "DML";
constexpr uint32_t kDmlApiVersion = 16;
