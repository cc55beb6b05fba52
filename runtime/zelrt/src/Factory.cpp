// The runtime's entry points: ZELInit hands out the factory, which yields the
// debug and trace objects.
#include <cstdint>

#include "TraceWriter.h"
#include "VirtualAudio.h"
#include "zelrt/zelrt.h"

namespace zelrt {
namespace {

// The version this runtime implements.
constexpr uint64_t kRuntimeVersion = zel::ZEL_RUNTIME_VERSION;

class Debug final : public zel::IZELDebug {
 public:
  bool IsEnabled() override { return false; }
};

class Factory final : public zel::IZELFactory {
 public:
  int32_t GetDebug(zel::IZELDebug** debug) override {
    if (debug == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
    static Debug instance;
    *debug = &instance;
    return zel::ZEL_OK;
  }
  int32_t GetTrace(zel::IZELTrace** trace) override {
    if (trace == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
    *trace = &traceWriter();
    return zel::ZEL_OK;
  }
};

}  // namespace
}  // namespace zelrt

#define ZELRT_EXPORT extern "C" __attribute__((visibility("default")))

ZELRT_EXPORT int32_t ZELInit(uint64_t version, zel::IZELFactory** factory) {
  if (factory == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
  *factory = nullptr;
  if ((version & zel::ZEL_RUNTIME_MAJOR_MASK) != (zelrt::kRuntimeVersion & zel::ZEL_RUNTIME_MAJOR_MASK))
    return zel::ZEL_ERROR_FAILED;
  static zelrt::Factory instance;
  *factory = &instance;
  return zel::ZEL_OK;
}

ZELRT_EXPORT int32_t ZELQueryVersion(uint64_t* version) {
  if (version == nullptr) return zel::ZEL_ERROR_NULL_POINTER;
  *version = zelrt::kRuntimeVersion;
  return zel::ZEL_OK;
}

// For tests: every line written is also handed to sink (null removes it).
ZELRT_EXPORT void ZELSetTraceSink(zel::ZELTraceSink sink, void* context) {
  zelrt::traceWriter().SetSink(sink, context);
}

ZELRT_EXPORT int32_t ZELCreateVirtualAudioManager(uint64_t version, uint32_t reserved,
                                                  zel::IZELVirtualAudioManager** manager) {
  return zelrt::CreateVirtualAudioManager(version, reserved, manager);
}
