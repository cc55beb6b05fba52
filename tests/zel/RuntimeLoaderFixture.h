// Loader wrappers and runtime reset shared by the runtime-holder tests.
#pragma once

#include <atomic>
#include <cwchar>
#include <string>

#include "platform/Loader.h"
#include "zel/ZELFactoryHelper.h"

// Forwards to the Linux loader, counting runtime loads; can refuse the runtime
// names or answer them with another library.
class RuntimeLoader final : public platform::Loader {
 public:
  // Empty: load the real runtime; "-": refuse; otherwise load this file instead.
  explicit RuntimeLoader(std::wstring substitute = L"") : substitute_(std::move(substitute)) {}

  platform::Module loadLibraryEx(const wchar_t* name, uint32_t flags) override {
    if (IsRuntime(name)) {
      runtimeLoads.fetch_add(1);
      if (substitute_ == L"-") return nullptr;
      if (!substitute_.empty()) return platform::linuxLoader().loadLibraryEx(substitute_.c_str(), flags);
    }
    return platform::linuxLoader().loadLibraryEx(name, flags);
  }
  platform::Module loadLibrary(const wchar_t* name) override { return loadLibraryEx(name, 0); }
  void* getProcAddress(platform::Module module, const char* name) override {
    return platform::linuxLoader().getProcAddress(module, name);
  }
  bool freeLibrary(platform::Module module) override {
    frees.fetch_add(1);
    return platform::linuxLoader().freeLibrary(module);
  }

  std::atomic<int> runtimeLoads{0};
  std::atomic<int> frees{0};

 private:
  static bool IsRuntime(const wchar_t* name) {
    return name != nullptr && (std::wcscmp(name, L"zelrt64.dll") == 0 || std::wcscmp(name, L"zelrtlt64.dll") == 0);
  }
  std::wstring substitute_;
};

// Gives back every reference the holder has, so the next use loads afresh.
inline void UnloadRuntime() {
  zel::ZELFactoryHelper& helper = zel::ZELFactoryHelper::instance();
  while (helper.module() != nullptr) helper.Release();
}

// Installs a loader for one test and restores the Linux one, with the
// runtime unloaded before and after.
class ScopedRuntimeLoader {
 public:
  explicit ScopedRuntimeLoader(RuntimeLoader& loader) {
    UnloadRuntime();
    platform::installLoader(&loader);
  }
  ~ScopedRuntimeLoader() {
    UnloadRuntime();
    platform::installLoader(nullptr);
  }
};
