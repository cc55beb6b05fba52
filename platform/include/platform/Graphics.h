// Graphics adapters: DXGI enumeration, Direct3D 12 devices and compute queues,
// DirectML, and the graphics vendor's display library.
//
// Objects follow COM's ownership: whoever receives one through an out pointer
// owns one reference and gives it back with release(). Results are HRESULTs
// judged by their sign bit (platform/HResult.h).
//
// Linux has no DXGI adapters, no Direct3D 12, no DirectML and no display
// library: its factory enumerates nothing, device creation and the DirectML
// load fail, and the display library does not load.
#pragma once

#include <cstdint>

#include "platform/HResult.h"
#include "platform/Loader.h"

namespace platform {

constexpr uint32_t kFeatureLevel11_0 = 0xB000;  // D3D_FEATURE_LEVEL_11_0
constexpr uint32_t kFeatureLevel12_1 = 0xC100;  // D3D_FEATURE_LEVEL_12_1
constexpr uint32_t kAdapterFlagSoftware = 2;    // DXGI_ADAPTER_FLAG_SOFTWARE
constexpr uint32_t kCommandListTypeCompute = 2; // D3D12_COMMAND_LIST_TYPE_COMPUTE
constexpr uint32_t kGpuPreferenceUnspecified = 0;
constexpr unsigned kAdapterDescriptionChars = 128;

// DXGI_ADAPTER_DESC1, the fields the library uses.
struct AdapterDesc {
  wchar_t description[kAdapterDescriptionChars] = {};  // zero-terminated
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  uint32_t flags = 0;  // kAdapterFlagSoftware for a software adapter
};

// D3D12_COMMAND_QUEUE_DESC.
struct CommandQueueDesc {
  uint32_t type = kCommandListTypeCompute;
  int32_t priority = 0;
  uint32_t flags = 0;
  uint32_t nodeMask = 0;
};

class GraphicsObject {
 public:
  virtual void release() = 0;

 protected:
  virtual ~GraphicsObject() = default;
};

class GraphicsAdapter : public GraphicsObject {
 public:
  // GetDesc / GetDesc1.
  virtual HResult getDesc(AdapterDesc* desc) = 0;
  // QueryInterface for IDXGIAdapter1: on success *adapter1 is a new reference.
  virtual HResult queryAdapter1(GraphicsAdapter** adapter1) = 0;
};

class CommandQueue : public GraphicsObject {
 public:
  // The ID3D12CommandQueue* handed to ONNX Runtime's DirectML provider.
  virtual void* nativeHandle() = 0;
};

class D3D12Device : public GraphicsObject {
 public:
  virtual HResult createCommandQueue(const CommandQueueDesc& desc, CommandQueue** queue) = 0;
  // The ID3D12Device*.
  virtual void* nativeHandle() = 0;
};

class DmlDevice : public GraphicsObject {
 public:
  // The IDMLDevice* handed to ONNX Runtime's DirectML provider.
  virtual void* nativeHandle() = 0;
};

class GraphicsFactory : public GraphicsObject {
 public:
  // EnumAdapters / EnumAdapters1: kDxgiErrorNotFound past the last adapter.
  virtual HResult enumAdapters(uint32_t index, GraphicsAdapter** adapter) = 0;
  // Whether QueryInterface for IDXGIFactory6 succeeds.
  virtual bool supportsGpuPreference() = 0;
  // IDXGIFactory6::EnumAdapterByGpuPreference(index, preference, IDXGIAdapter1);
  // kENoInterface without IDXGIFactory6.
  virtual HResult enumAdapterByGpuPreference(uint32_t index, uint32_t preference, GraphicsAdapter** adapter) = 0;
};

// The DirectML.dll file version as its fixed file information carries it.
struct FileVersion {
  uint32_t versionMS = 0;  // major << 16 | minor
  uint32_t versionLS = 0;  // build << 16 | revision
};

// Which step of reading a file's version failed.
enum class FileVersionResult {
  kOk,
  kSizeFailed,   // GetFileVersionInfoSizeW returned 0
  kInfoFailed,   // GetFileVersionInfoW failed
  kQueryFailed,  // VerQueryValueW("\\") failed
};

class Graphics {
 public:
  virtual ~Graphics() = default;

  // CreateDXGIFactory(IID_IDXGIFactory).
  virtual HResult createDxgiFactory(GraphicsFactory** factory) = 0;
  // CreateDXGIFactory1(IID_IDXGIFactory4).
  virtual HResult createDxgiFactory1(GraphicsFactory** factory) = 0;
  // D3D12CreateDevice(adapter or null for the default adapter, level,
  // IID_ID3D12Device, device). With device null it only tests whether the
  // device could be created (success codes S_OK and S_FALSE).
  virtual HResult createD3D12Device(GraphicsAdapter* adapter, uint32_t featureLevel, D3D12Device** device) = 0;

  // LoadLibraryW("DirectML.dll"); null when it cannot be loaded.
  virtual Module loadDirectML() = 0;
  // GetModuleFileNameW of the loaded DirectML: the length written without the
  // zero, 0 on failure (a path that does not fit fails).
  virtual unsigned directMLFileName(Module directML, wchar_t* path, unsigned size) = 0;
  // GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW with the
  // root block, on the file at path.
  virtual FileVersionResult fileVersion(const wchar_t* path, FileVersion* version) = 0;
  // Whether GetProcAddress("DMLCreateDevice") finds the entry point.
  virtual bool hasDmlCreateDevice(Module directML) = 0;
  // DMLCreateDevice(device, flags, IID_IDMLDevice, dmlDevice).
  virtual HResult dmlCreateDevice(Module directML, D3D12Device* device, uint32_t flags, DmlDevice** dmlDevice) = 0;
  // FreeLibrary of DirectML.
  virtual void freeDirectML(Module directML) = 0;

  // LoadLibraryW("wexpvxxx.dll"); null when it cannot be loaded. The library
  // stays loaded for the rest of the process.
  virtual Module loadDisplayLibrary() = 0;
  // GetProcAddress on the display library (types in platform/DisplayLibraryAbi.h).
  virtual void* displayLibraryProc(Module displayLibrary, const char* name) = 0;
};

// The installed backend, or the Linux one when none is installed.
Graphics& graphics();
// nullptr restores the Linux backend. Not thread-safe: install before use.
void installGraphics(Graphics* backend);
Graphics& linuxGraphics();

}  // namespace platform
