// The media runtime "zelrt64" as the library sees it: its exported entry
// points, the objects they hand out and the result codes. Shared by the
// runtime and the library; both are built by the same compiler, so the
// objects are plain C++ interfaces.
//
// Objects handed out by the factory live as long as the runtime module is
// loaded; callers never delete them.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace zel {

// The interface version the library asks for: fields 1.5.3.0 from the top.
constexpr uint64_t ZEL_RUNTIME_VERSION = 0x0001000500030000ull;

// Result codes of the runtime and of the library's runtime-style operations.
enum ZEL_RESULT : int32_t {
  ZEL_OK = 0,
  ZEL_ERROR_FAILED = 1,
  ZEL_ERROR_NULL_POINTER = 7,        // missing pointer or failed allocation
  ZEL_ERROR_NOT_AVAILABLE = 13,      // the runtime (or a part of it) is not available
  ZEL_ERROR_STREAM_RESET = 15,       // the stream must be reset
  ZEL_ERROR_DEVICE = 18,             // graphics device (DXGI, Direct3D) failure
  ZEL_ERROR_TRY_AGAIN = 25,          // not taken yet, try again
};

// Status values of a virtual audio device.
enum ZEL_VAS_STATUS : uint32_t {
  ZEL_VAS_CONNECTED = 1,
  ZEL_VAS_DISCONNECTED = 2,
};

class IZELDebug {
 public:
  // Whether a debugger-style consumer is attached; the library only holds it.
  virtual bool IsEnabled() = 0;

 protected:
  ~IZELDebug() = default;
};

class IZELTrace {
 public:
  // Writes one trace line. format is expanded with *args when args is not
  // null (wide formats in the Windows convention: %s wide, %S narrow text),
  // otherwise written as it stands. sourcePath's last component names the
  // source unit. Safe to call from several threads at once.
  virtual void Write(const wchar_t* sourcePath, int32_t line, int32_t level, const wchar_t* scope,
                     const wchar_t* format, va_list* args) = 0;
  // A short text for a result code (never null; a fallback for unknown codes).
  virtual const wchar_t* ResultText(int32_t code) = 0;

 protected:
  ~IZELTrace() = default;
};

class IZELFactory {
 public:
  virtual int32_t GetDebug(IZELDebug** debug) = 0;
  virtual int32_t GetTrace(IZELTrace** trace) = 0;

 protected:
  ~IZELFactory() = default;
};

// One trace line as the runtime wrote it, for test sinks.
struct ZELTraceRecord {
  const wchar_t* sourceUnit;  // last component of the source path
  int32_t line;
  int32_t level;
  const wchar_t* scope;
  const wchar_t* text;  // the expanded text
};
// Called for every line written, on the writing thread, one call at a time;
// it must not write trace lines itself.
using ZELTraceSink = void (*)(void* context, const ZELTraceRecord* record);

// Exported entry points (C linkage), looked up by name.
extern "C" {
using ZELInitFn = int32_t (*)(uint64_t version, IZELFactory** factory);
using ZELQueryVersionFn = int32_t (*)(uint64_t* version);
// Installs (or with a null sink removes) the one test sink.
using ZELSetTraceSinkFn = void (*)(ZELTraceSink sink, void* context);
}

constexpr const char* kZELInitName = "ZELInit";
constexpr const char* kZELQueryVersionName = "ZELQueryVersion";
constexpr const char* kZELSetTraceSinkName = "ZELSetTraceSink";
constexpr const char* kZELCreateVirtualAudioManagerName = "ZELCreateVirtualAudioManager";

}  // namespace zel
