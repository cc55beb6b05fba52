// The media runtime loaded as the library loads it: libzelrt64.so from the
// build's bin folder by dlopen, and its ZELCreateVirtualAudioManager.
#pragma once

#include <dlfcn.h>

#include <string>

#include "zelrt/zelrt.h"

namespace siltest {

class VirtualAudioRuntime {
 public:
  explicit VirtualAudioRuntime(const std::string& binDir) {
    handle_ = dlopen((binDir + "/libzelrt64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr)
      create_ = reinterpret_cast<zel::ZELCreateVirtualAudioManagerFn>(
          dlsym(handle_, zel::kZELCreateVirtualAudioManagerName));
  }
  ~VirtualAudioRuntime() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  VirtualAudioRuntime(const VirtualAudioRuntime&) = delete;
  VirtualAudioRuntime& operator=(const VirtualAudioRuntime&) = delete;

  zel::ZELCreateVirtualAudioManagerFn create() const { return create_; }

 private:
  void* handle_ = nullptr;
  zel::ZELCreateVirtualAudioManagerFn create_ = nullptr;
};

}  // namespace siltest
