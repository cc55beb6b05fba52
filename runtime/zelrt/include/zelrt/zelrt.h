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
// A runtime serves every version of its own major field (the top 16 bits).
constexpr uint64_t ZEL_RUNTIME_MAJOR_MASK = 0xFFFF000000000000ull;

// Result codes of the runtime and of the library's runtime-style operations.
enum ZEL_RESULT : int32_t {
  ZEL_OK = 0,
  ZEL_ERROR_FAILED = 1,
  ZEL_ERROR_INVALID_ARGUMENT = 2,  // a value out of range (status, format, byte count)
  ZEL_ERROR_VERSION = 3,           // an interface version the runtime does not serve
  ZEL_ERROR_NOT_CONNECTED = 4,     // a virtual device operation that needs status 1
  ZEL_ERROR_NULL_POINTER = 7,      // missing pointer or failed allocation
  ZEL_ERROR_NOT_AVAILABLE = 13,    // the runtime (or a part of it) is not available
  ZEL_ERROR_STREAM_RESET = 15,     // the stream must be reset
  ZEL_ERROR_IN_USE = 16,           // another live process holds the virtual devices
  ZEL_ERROR_DEVICE = 18,           // graphics device (DXGI, Direct3D) failure
  ZEL_ERROR_TRY_AGAIN = 25,        // not taken yet, try again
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

// The sample format of a virtual audio device: interleaved frames of
// channels samples, 16-bit signed (bytesPerSample 2) or 32-bit float (4).
struct ZELVirtualAudioFormat {
  uint32_t rate;            // 8000 .. 96000
  uint32_t channels;        // 1 or 2
  uint32_t bytesPerSample;  // 2 or 4
};

// A virtual audio device: the virtual microphone (other applications record
// what SubmitSamples hands it) or the virtual speaker (other applications
// play into it; the library records it in loopback through the streaming
// render endpoint). A new device is disconnected (status 2) with the format
// {16000, 2, 2}.
//
// Threads: a device is used by one thread at a time; SubmitSamples may run on
// another thread than the one that connected it (never at the same time).
class IZELVirtualAudioDevice {
 public:
  // Gives the device back, disconnecting it first.
  virtual void Release() = 0;
  // 1 (ZEL_VAS_CONNECTED) while connected, else 2.
  virtual uint32_t GetStatus() = 0;
  // 1 connects (a no-op when connected), 2 disconnects (a no-op when
  // disconnected): 0; ZEL_ERROR_INVALID_ARGUMENT for another value;
  // ZEL_ERROR_IN_USE when another live process holds the virtual devices;
  // ZEL_ERROR_NOT_AVAILABLE when the audio system cannot be reached or
  // refuses (the status is then unchanged).
  //
  // The device of the system (the microphone or speaker applications see)
  // is made by the first connection in the process and stays while any
  // device object of its kind is connected, under the same name, so
  // disconnecting one object while another stays connected leaves it in
  // place; the last disconnection removes it. It is made at one fixed format
  // (48000 Hz, two channels) and the server converts what is played into
  // it. A microphone connected after SetFormat also opens its stream at that
  // format, with room for 400 ms, and waits (at most about 3 s) until a new
  // device takes audio; connected without a format it carries no stream.
  virtual int32_t SetStatus(uint32_t status) = 0;
  // Records the format of the stream the next connection opens (a connected
  // microphone keeps its stream's format until it is disconnected and
  // connected again; the speaker only records it): 0;
  // ZEL_ERROR_NULL_POINTER; ZEL_ERROR_INVALID_ARGUMENT for a rate outside
  // 8000-96000, channels not 1 or 2 or bytes per sample not 2 or 4 (the
  // format is then unchanged).
  virtual int32_t SetFormat(const ZELVirtualAudioFormat* format) = 0;
  // Microphone only: queues bytes of frames in the device's format, all or
  // nothing. 0 taken; ZEL_ERROR_TRY_AGAIN when there is no room for all of
  // them yet; ZEL_ERROR_STREAM_RESET when the stream into the device broke
  // (ResetStream then makes a new one); ZEL_ERROR_NULL_POINTER;
  // ZEL_ERROR_INVALID_ARGUMENT for a byte count that is not whole frames
  // or more than the stream's whole room;
  // ZEL_ERROR_NOT_CONNECTED when disconnected; ZEL_ERROR_NOT_AVAILABLE for the
  // speaker. Allocates nothing and never blocks.
  virtual int32_t SubmitSamples(const void* data, uint32_t bytes) = 0;
  // Drops what is queued and makes the stream into a connected microphone
  // anew (adding the device again when it went missing): 0, or the failing
  // result as for SetStatus; ZEL_ERROR_NOT_CONNECTED when disconnected. A
  // microphone without a format, and the speaker, only get their device back.
  virtual int32_t ResetStream() = 0;
  // Microphone only (0 for the speaker, which has no stream): the period in
  // frames of the stream the next connection opens. 0, the default, is the
  // stream above (room for 400 ms); a period asks for a low-latency stream
  // of that period, which keeps a few periods queued in the server, holds
  // that queue against the submitter's clock, and is not primed.
  virtual int32_t SetPeriod(uint32_t frames) = 0;
  // Microphone only: how late submitted audio comes out of the device now,
  // in microseconds (what waits in its stream and the server's latency):
  // 0; ZEL_ERROR_NOT_CONNECTED without a stream; ZEL_ERROR_NULL_POINTER;
  // ZEL_ERROR_NOT_AVAILABLE for the speaker.
  virtual int32_t GetLatency(int64_t* microseconds) = 0;

 protected:
  ~IZELVirtualAudioDevice() = default;
};

// Hands out the virtual devices. Each Open gives a new device object with a
// reference of its own; devices outlive the manager's Release.
class IZELVirtualAudioManager {
 public:
  virtual void Release() = 0;
  // 0 with *device set; ZEL_ERROR_NULL_POINTER (for a null out pointer or a
  // failed allocation, *device null).
  virtual int32_t OpenVirtualSpeaker(IZELVirtualAudioDevice** device) = 0;
  virtual int32_t OpenVirtualMicrophone(IZELVirtualAudioDevice** device) = 0;

 protected:
  ~IZELVirtualAudioManager() = default;
};

// The description the virtual devices carry as their friendly names.
constexpr const wchar_t* kZELVirtualMicrophoneName = L"Orvane Virtual Microphone";
constexpr const wchar_t* kZELVirtualSpeakerName = L"Orvane Virtual Speaker (Orvane Streaming Audio Device)";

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
// 0 with *manager set; ZEL_ERROR_NULL_POINTER for a null out pointer;
// ZEL_ERROR_VERSION for a version of another major field than
// ZEL_RUNTIME_VERSION's; ZEL_ERROR_INVALID_ARGUMENT for reserved not 0.
using ZELCreateVirtualAudioManagerFn = int32_t (*)(uint64_t version, uint32_t reserved,
                                                   IZELVirtualAudioManager** manager);
}

constexpr const char* kZELInitName = "ZELInit";
constexpr const char* kZELQueryVersionName = "ZELQueryVersion";
constexpr const char* kZELSetTraceSinkName = "ZELSetTraceSink";
constexpr const char* kZELCreateVirtualAudioManagerName = "ZELCreateVirtualAudioManager";

}  // namespace zel
