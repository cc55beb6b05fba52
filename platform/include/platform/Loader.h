// Dynamic loading of the outside components the library asks for by their
// Windows file names ("ippANS.dll", "onnxruntime.dll").
//
// On Linux "X.dll" is looked up as "libX.so" ("onnxruntime.dll" as
// "libonnxruntime.so.1"). The search with the default-directories flags looks in
// the folder of the module that holds this code first, then in the dynamic
// linker's own search; the System32 flag (0x800) looks in
// "<system root>/System32/". As on Windows, the default-directories flags
// (0x1E00) carry the System32 bit, so that search ends there. A plain load
// searches the library's folder and the dynamic linker's search.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using Module = void*;

constexpr uint32_t kLoadSearchDefaultDirs = 0x1E00;  // default, System32, user and application dirs
constexpr uint32_t kLoadSearchSystem32 = 0x800;

class Loader {
 public:
  virtual ~Loader() = default;
  // LoadLibraryExW(name, none, flags); null when nothing was loaded.
  virtual Module loadLibraryEx(const wchar_t* name, uint32_t flags) = 0;
  // LoadLibraryW(name); null when nothing was loaded.
  virtual Module loadLibrary(const wchar_t* name) = 0;
  // GetProcAddress; null for a missing name or a null module.
  virtual void* getProcAddress(Module module, const char* name) = 0;
  // FreeLibrary; false for a null module.
  virtual bool freeLibrary(Module module) = 0;
};

// The installed backend, or the Linux one when none is installed.
Loader& loader();
// Tests install their own; nullptr restores the Linux backend. Not thread-safe:
// install before anything loads.
void installLoader(Loader* backend);

// "ippANS.dll" -> "libippANS.so", "onnxruntime.dll" -> "libonnxruntime.so.1";
// a name without ".dll" is taken as it stands.
std::string MapLibraryName(const wchar_t* dllName);

// The Linux backend itself, for backends that wrap it.
Loader& linuxLoader();

}  // namespace platform
