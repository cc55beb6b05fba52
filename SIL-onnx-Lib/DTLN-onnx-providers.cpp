// DTLNRunner provider set-up: the CPU default, or DirectML on an adapter of
// the product's GPU vendor (adapter list, DirectML library check, Direct3D 12
// device and compute queue, provider append, CPU fallback in InitV1_0).
// Every graphics object made here is a temporary released before the
// sessions are created; the session options keep their own references.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "DTLN-onnx-reports.h"
#include "DTLN-onnx.h"
#include "OrtDmlApi.h"
#include "capability/GpuVendor.h"
#include "platform/Graphics.h"
#include "platform/WideText.h"

namespace {

using platform::Failed;
using platform::HResult;

// Capacity in wide characters of the path buffer in CreateDMLDevice; the array and the size
// argument both use it, so they cannot disagree.
constexpr unsigned kModulePathChars = 260;

// One owned reference of a graphics object, released when it goes.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over the caller's reference without adding one, which is what the result of
  // GetHardwareAdapter needs.
  explicit Ref(T* object) : object_(object) {}
  ~Ref() { reset(); }
  // Two owners of one pointer would each release it, so copying is ruled out; ownership passes by
  // move or detach.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // Emptying the source keeps the reference single when an adapter moves into vAdapters or that
  // vector grows.
  Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  T* get() const { return object_; }
  // Releases what is held before exposing the slot, so one Ref can serve several creation
  // attempts, as the feature level loop in SetupProvider does with device.
  T** out() {
    reset();
    return &object_;
  }
  void reset() {
    if (object_) object_->release();
    object_ = nullptr;
  }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller.
  T* detach() {
    // Clearing the member first means the destructor finds null and leaves the returned reference
    // alone.
    T* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  T* object_ = nullptr;
};

// The attribute has the compiler check the arguments from the third parameter on against the
// format in the second.
void Log(FILE* logFile, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(FILE* logFile, const char* format, ...) {
  // Callers need no test of their own: without a log file the message is dropped.
  if (!logFile) return;
  va_list args;
  va_start(args, format);
  vfprintf(logFile, format, args);
  va_end(args);
  // Flushed per message, so lines already logged survive if a later graphics call ends the
  // process.
  fflush(logFile);
}

// 1.12.1 and later are accepted (the revision is not compared).
bool DirectMLVersionAccepted(unsigned major, unsigned minor, unsigned build) {
  // The first part that differs decides. 2.0.0 passes on the major number, 1.13.0 on the minor;
  // 1.12.0 reaches the last line and is refused because its build is 0.
  if (major != 1) return major > 1;
  if (minor != 12) return minor > 12;
  return build >= 1;
}

// Loads DirectML and creates its device over a Direct3D 12 device of the
// default adapter; *device stays null on any failure, each one traced. On
// success the library stays loaded for the rest of the process.
void CreateDMLDevice(platform::DmlDevice** device) {
  platform::Graphics& graphics = platform::graphics();
  platform::Module directML = graphics.loadDirectML();
  if (!directML) {
    DTLN_TRACE_TEXT(L"Failed to load DirectML.dll");
    return;
  }
  // Every later failure gives the library back: nothing of it is kept.
  wchar_t path[kModulePathChars] = {};
  // A length of 0 means the path could not be read; without it there is no file to take the
  // version from.
  if (graphics.directMLFileName(directML, path, kModulePathChars) == 0) {
    fprintf(stderr, "Failed to get module file name.\n");
    graphics.freeDirectML(directML);
    DTLN_TRACE_TEXT(L"Failed to get DirectML.dll file path");
    return;
  }
  platform::FileVersion version;
  switch (graphics.fileVersion(path, &version)) {
    case platform::FileVersionResult::kOk:
      break;
    case platform::FileVersionResult::kSizeFailed:
      graphics.freeDirectML(directML);
      DTLN_TRACE_TEXT(L"Failed to get DirectML.dll version info size.");
      return;
    case platform::FileVersionResult::kInfoFailed:
      graphics.freeDirectML(directML);
      DTLN_TRACE_TEXT(L"Failed to get DirectML.dll version information.");
      return;
    case platform::FileVersionResult::kQueryFailed:
      graphics.freeDirectML(directML);
      DTLN_TRACE_TEXT(L"Failed to query DirectML.dll version value.");
      return;
  }
  // Each 32-bit word packs two 16-bit parts, the higher part first: versionMS 0x0001000D is major
  // 1, minor 13, and versionLS 0x00010000 is build 1, revision 0.
  const unsigned major = version.versionMS >> 16, minor = version.versionMS & 0xFFFF;
  const unsigned build = version.versionLS >> 16, revision = version.versionLS & 0xFFFF;
  if (!DirectMLVersionAccepted(major, minor, build)) {
    const std::wstring text = std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." +
                              std::to_wstring(build) + L"." + std::to_wstring(revision);
    graphics.freeDirectML(directML);
    DTLN_TRACE(L"Requires DirectML.dll version > 1.12.1, got %ls", text.c_str());
    return;
  }
  // Tested before the Direct3D 12 device is made, so a library without the entry point costs no
  // device creation.
  if (!graphics.hasDmlCreateDevice(directML)) {
    graphics.freeDirectML(directML);
    DTLN_TRACE_TEXT(L"Failed to find DMLCreateDevice in DirectML.dll");
    return;
  }
  Ref<platform::D3D12Device> d3d;
  HResult hr = graphics.createD3D12Device(nullptr, platform::kFeatureLevel12_1, d3d.out());
  if (Failed(hr) || !d3d) {
    DTLN_TRACE_VALUE(L"Failed to create D3D12 device, HRESULT Error: %#010x", static_cast<uint32_t>(hr));
    graphics.freeDirectML(directML);
    return;
  }
  // SetupProvider passes an emptied slot, but a caller that passes a filled one would lose that
  // reference when dmlCreateDevice overwrites it.
  if (*device) {
    (*device)->release();
    *device = nullptr;
  }
  hr = graphics.dmlCreateDevice(directML, d3d.get(), 0, device);
  if (Failed(hr) || !*device) {
    // Keeps the promise of a null result on failure even if the failing call has written an
    // object.
    if (*device) (*device)->release();
    *device = nullptr;
    DTLN_TRACE_VALUE(L"Failed to create DirectML device, HRESULT Error: %#010x", static_cast<uint32_t>(hr));
    graphics.freeDirectML(directML);
  }
}

// The adapter at `index` when it is a hardware adapter able to run Direct3D
// 12 (level 11_0); null otherwise. No other position is tried.
platform::GraphicsAdapter* GetHardwareAdapter(platform::GraphicsFactory* factory, int index) {
  Ref<platform::GraphicsAdapter> adapter;
  const uint32_t position = static_cast<uint32_t>(index);
  // Both enumerations fill the same Ref; the preference-based one is used only where the factory
  // supports it.
  const HResult hr = factory->supportsGpuPreference()
                         ? factory->enumAdapterByGpuPreference(position, platform::kGpuPreferenceUnspecified,
                                                               adapter.out())
                         : factory->enumAdapters(position, adapter.out());
  if (Failed(hr) || !adapter) return nullptr;
  platform::AdapterDesc desc;
  // An adapter that cannot be described is refused like a software one, since its flags are
  // unknown.
  if (Failed(adapter.get()->getDesc(&desc)) || (desc.flags & platform::kAdapterFlagSoftware)) return nullptr;
  // With no output pointer Direct3D 12 only tests whether a device could be created. The test is
  // at level 11_0, so an adapter that passes here can still fail the 12_1 request in
  // SetupProvider.
  if (Failed(platform::graphics().createD3D12Device(adapter.get(), platform::kFeatureLevel11_0, nullptr))) {
    return nullptr;
  }
  // Without detach the Ref would release the adapter on return and the caller would receive a
  // dangling pointer.
  return adapter.detach();
}

}  // namespace

// Edits sessionOptions in place, so ortApi and sessionOptions must exist before the call when
// DirectML is on. Both variants share the adapter list and the DirectML device, then part: V1_1
// makes one attempt at level 12_1, while V1_0 also tries 11_0 and finally rebuilds the options for
// the CPU. Failures before the provider append return a code and do not fall back.
int32_t DTLNRunner::SetupProvider(Variant variant, int adapterNo) {
  const bool v1_0 = variant == Variant::V1_0;
  const wchar_t* prefix = v1_0 ? L"InitV1_0() - " : L"InitV1_1() - ";
  if (!useDirectML) {
    if (v1_0) Log(logFile, "Using CPU Execution Provider (DirectML disabled).\n");
    return kRunnerOk;
  }
  platform::Graphics& graphics = platform::graphics();

  Ref<platform::GraphicsFactory> factory;
  HResult hr = graphics.createDxgiFactory(factory.out());
  if (Failed(hr) || !factory) {
    // A call that succeeds without giving an object has no failing code to report, so kEPointer
    // stands in; the later checks use the same pattern.
    DTLN_COM(prefix, L"CreateDXGIFactory() failed", Failed(hr) ? hr : platform::kEPointer);
    return kRunnerGraphicsFailed;
  }
  // ONNX Runtime's DirectML provider supports neither memory patterns nor parallel execution, so
  // both settings must be made before the sessions are created.
  if (!CheckOrtStatus(ortApi->DisableMemPattern(sessionOptions))) {
    DTLN_ASSERT(prefix, L"DisableMemPattern() failed");
    return kRunnerFailed;
  }
  if (!CheckOrtStatus(ortApi->SetSessionExecutionMode(sessionOptions, ORT_SEQUENTIAL))) {
    DTLN_ASSERT(prefix, L"SetSessionExecutionMode() failed");
    return kRunnerFailed;
  }

  std::vector<Ref<platform::GraphicsAdapter>> vAdapters;
  std::vector<uint32_t> adapterIndices;
  // The not-found code is the normal end of the enumeration; any other failure abandons the set-up
  // instead of working with a partial list.
  for (uint32_t i = 0;; ++i) {
    Ref<platform::GraphicsAdapter> adapter;
    hr = factory.get()->enumAdapters(i, adapter.out());
    if (hr == platform::kDxgiErrorNotFound) break;
    if (Failed(hr) || !adapter) {
      DTLN_ASSERT(prefix, L"Failed to get DXGI adapter");
      return kRunnerMissingPointer;
    }
    platform::AdapterDesc desc;
    // adapterNo therefore counts only the adapters kept here: if positions 1 and 2 match the
    // vendor and 0 does not, adapterNo 0 picks position 1 and adapterNo 2 is refused below.
    if (Failed(adapter.get()->getDesc(&desc)) || desc.vendorId != kProductGpuVendorId) continue;
    if (v1_0) Log(logFile, "Adapter %d, DevId: 0x%x, %ls\n", static_cast<int>(i), desc.deviceId, desc.description);
    vAdapters.push_back(std::move(adapter));
    adapterIndices.push_back(i);
  }
  // With no matching adapter the list is empty and even 0 is refused, so the result is an error
  // and not the CPU default.
  if (adapterNo < 0 || adapterNo >= static_cast<int>(vAdapters.size())) {
    DTLN_ASSERT(prefix, L"Invalid adapter requested");
    return kRunnerFailed;
  }
  // Borrowed from vAdapters, which holds the reference until this function returns.
  platform::GraphicsAdapter* pAdapter = vAdapters[adapterNo].get();
  platform::AdapterDesc adapterDesc;
  pAdapter->getDesc(&adapterDesc);

  Ref<platform::DmlDevice> dmlDevice;
  CreateDMLDevice(dmlDevice.out());
  if (!dmlDevice) {
    DTLN_ASSERT(prefix, L"CreateDMLDevice failed");
    return kRunnerMissingPointer;
  }
  const void* providerTable = nullptr;
  if (!CheckOrtStatus(ortApi->GetExecutionProviderApi(kDmlProviderName, kDmlApiVersion, &providerTable))) {
    DTLN_ASSERT(prefix, L"GetExecutionProviderApi() failed");
    return kRunnerFailed;
  }
  const OrtDmlApi* dmlApi = static_cast<const OrtDmlApi*>(providerTable);
  if (!dmlApi) {
    DTLN_ASSERT(prefix, L"Failed to get DML execution provider");
    return kRunnerMissingPointer;
  }
  // ONNX Runtime takes the native interfaces, so the wrappers are unwrapped at the moment of the
  // append, while dmlDevice and the queue are still held.
  auto dmlHandle = [&dmlDevice] { return static_cast<IDMLDevice*>(dmlDevice.get()->nativeHandle()); };
  auto queueHandle = [](platform::CommandQueue* queue) {
    return static_cast<ID3D12CommandQueue*>(queue->nativeHandle());
  };
  const platform::CommandQueueDesc queueDesc;  // compute, priority 0, no flags, node 0

  if (!v1_0) {
    Ref<platform::GraphicsFactory> factory4;
    hr = graphics.createDxgiFactory1(factory4.out());
    if (Failed(hr) || !factory4) {
      DTLN_COM(prefix, L"CreateDXGIFactory1() failed", Failed(hr) ? hr : platform::kEPointer);
      return kRunnerGraphicsFailed;
    }
    Ref<platform::GraphicsAdapter> hardware(GetHardwareAdapter(factory4.get(), adapterNo));
    if (!hardware) {
      DTLN_ASSERT(prefix, L"GetHardwareAdapter() failed");
      return kRunnerMissingPointer;
    }
    Ref<platform::D3D12Device> device;
    // Only level 12_1 is asked for in this variant; a refusal ends the set-up.
    hr = graphics.createD3D12Device(hardware.get(), platform::kFeatureLevel12_1, device.out());
    if (Failed(hr) || !device) {
      DTLN_COM(prefix, L"D3D12CreateDevice() failed", Failed(hr) ? hr : platform::kEPointer);
      return kRunnerGraphicsFailed;
    }
    Ref<platform::CommandQueue> queue;
    hr = device.get()->createCommandQueue(queueDesc, queue.out());
    if (Failed(hr) || !queue) {
      DTLN_COM(prefix, L"CreateCommandQueue() failed", Failed(hr) ? hr : platform::kEPointer);
      return kRunnerGraphicsFailed;
    }
    // A refusal is traced (and its status released); the sessions then run
    // on the CPU default, as this initialiser has no fallback of its own.
    CheckOrtStatus(
        dmlApi->SessionOptionsAppendExecutionProvider_DML1(sessionOptions, dmlHandle(), queueHandle(queue.get())));
    return kRunnerOk;
  }

  Ref<platform::GraphicsAdapter> adapter1;
  hr = pAdapter->queryAdapter1(adapter1.out());
  if (Failed(hr) || !adapter1) {
    DTLN_COM(prefix, L"QueryInterface for IDXGIAdapter1 failed", Failed(hr) ? hr : platform::kENoInterface);
    return kRunnerGraphicsFailed;
  }
  Ref<platform::D3D12Device> device;
  uint32_t level = 0;
  // Highest level first. The level reached is remembered because a refused append is worth
  // repeating only if 11_0 has not been used yet.
  for (uint32_t candidate : {platform::kFeatureLevel12_1, platform::kFeatureLevel11_0}) {
    hr = graphics.createD3D12Device(adapter1.get(), candidate, device.out());
    if (!Failed(hr) && device) {
      level = candidate;
      break;
    }
  }
  if (!device) {
    // The code reported is that of the last candidate, 11_0.
    DTLN_COM(prefix, L"D3D12CreateDevice() failed for all feature levels", Failed(hr) ? hr : platform::kEFail);
    return kRunnerGraphicsFailed;
  }
  Ref<platform::CommandQueue> queue;
  hr = device.get()->createCommandQueue(queueDesc, queue.out());
  if (Failed(hr) || !queue) {
    DTLN_COM(prefix, L"CreateCommandQueue() failed", Failed(hr) ? hr : platform::kEPointer);
    return kRunnerGraphicsFailed;
  }

  // A refusal's message is kept for the log; the status itself is released.
  auto append = [&](platform::CommandQueue* q, std::string* message) {
    // Not passed through CheckOrtStatus, which would release the status before its message could
    // be copied for the log.
    OrtStatus* status = dmlApi->SessionOptionsAppendExecutionProvider_DML1(sessionOptions, dmlHandle(), queueHandle(q));
    if (!status) return true;
    // The text belongs to the status, so it is copied before ReleaseStatus.
    const char* text = ortApi->GetErrorMessage(status);
    *message = text ? text : "";
    ortApi->ReleaseStatus(status);
    return false;
  };
  std::string refusal;
  if (append(queue.get(), &refusal)) {
    Log(logFile, "Using DirectML Execution Provider.\n");
    return kRunnerOk;
  }
  if (level == platform::kFeatureLevel12_1) {
    // The queue goes before the device that made it, and both are empty if the retry fails to
    // create new ones.
    queue.reset();
    device.reset();
    hr = graphics.createD3D12Device(adapter1.get(), platform::kFeatureLevel11_0, device.out());
    if (!Failed(hr) && device) {
      hr = device.get()->createCommandQueue(queueDesc, queue.out());
      if (!Failed(hr) && queue) {
        std::string second;
        if (append(queue.get(), &second)) {
          Log(logFile, "Using DirectML Execution Provider with feature level 11_0.\n");
          return kRunnerOk;
        }
        // The log shows the latest refusal; if the retry fails before its append, the first
        // message stands.
        refusal = second;
      }
    }
  }

  Log(logFile, "DirectML error! %s\n", refusal.c_str());
  Log(logFile, "Falling back to CPU execution for this adapter.\n");
  // The old options still carry the settings made for DirectML, so they are replaced, not reused.
  // The pointer is cleared first so that a failure in CreateSessionOptions cannot leave Terminate
  // a released object.
  ortApi->ReleaseSessionOptions(sessionOptions);
  sessionOptions = nullptr;
  return CreateSessionOptions(prefix, L" during CPU fallback");
}
