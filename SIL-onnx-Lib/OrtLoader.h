// Loading ONNX Runtime by name and taking its function table.
//
// The library is looked up as "onnxruntime.dll" with a plain load (on Linux
// "libonnxruntime.so.1", the library's own folder first). The table is asked
// for at API version 16, the version every caller of the runner is written
// against; a newer runtime serves it unchanged. The module stays loaded for
// the rest of the process: runners built from the table may outlive any
// single caller.
#pragma once

#include <onnxruntime_c_api.h>

#include <string>

constexpr const wchar_t* kOrtLibraryName = L"onnxruntime.dll";
constexpr uint32_t kOrtApiVersion = 16;

// The step of the loading that failed.
enum class OrtLoadStep { None, Library, EntryPoint, Table };

// The function table, or null when the library, its entry point
// "OrtGetApiBase" or the table of that version is missing; then *error and
// *failed (when given) say which.
const OrtApi* LoadOrtApi(std::string* error = nullptr, OrtLoadStep* failed = nullptr);
