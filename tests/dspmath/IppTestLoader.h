// A loader for the signal-math tests: "ippANS.dll" stands for a library of the
// test's choice (a variant, or a name that does not exist), entry points can
// be hidden or replaced by fakes, and loads, lookups and releases of that
// library are counted. Everything else goes to the Linux loader unchanged.
// Processing threads may load and look up at the same time, so the loader's
// own records are kept under a lock.
#pragma once

#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/Loader.h"

class IppTestLoader final : public platform::Loader {
 public:
  std::wstring ippFile = L"ippANS.dll";     // what "ippANS.dll" is loaded as
  std::set<std::string> hidden;             // entry points reported missing
  std::map<std::string, void*> substitutes;  // entry points replaced by fakes
  int loads = 0;
  int lookups = 0;
  int releases = 0;

  IppTestLoader() { platform::installLoader(this); }
  ~IppTestLoader() override { platform::installLoader(nullptr); }
  IppTestLoader(const IppTestLoader&) = delete;
  IppTestLoader& operator=(const IppTestLoader&) = delete;

  platform::Module loadLibraryEx(const wchar_t* name, uint32_t flags) override {
    if (!IsIpp(name)) return platform::linuxLoader().loadLibraryEx(name, flags);
    std::lock_guard<std::mutex> lock(mutex_);
    ++loads;
    platform::Module module = platform::linuxLoader().loadLibraryEx(ippFile.c_str(), flags);
    if (module != nullptr) ippModules_.insert(module);
    return module;
  }
  platform::Module loadLibrary(const wchar_t* name) override { return platform::linuxLoader().loadLibrary(name); }
  void* getProcAddress(platform::Module module, const char* name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ippModules_.count(module) == 0) return platform::linuxLoader().getProcAddress(module, name);
    ++lookups;
    if (hidden.count(name) != 0) return nullptr;
    const auto substitute = substitutes.find(name);
    if (substitute != substitutes.end()) return substitute->second;
    return platform::linuxLoader().getProcAddress(module, name);
  }
  bool freeLibrary(platform::Module module) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ippModules_.count(module) != 0) ++releases;
    return platform::linuxLoader().freeLibrary(module);
  }

 private:
  static bool IsIpp(const wchar_t* name) { return name != nullptr && std::wcscmp(name, L"ippANS.dll") == 0; }
  std::mutex mutex_;
  std::set<platform::Module> ippModules_;
};
