// The holder of the media runtime ("zelrt64.dll", else "zelrtlt64.dll"),
// loaded on first use and reference-counted. One static instance; at library
// unload it gives back one reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/Loader.h"
#include "zelrt/zelrt.h"

namespace zel {

class ZELFactoryHelper {
 public:
  ZELFactoryHelper() = default;
  ~ZELFactoryHelper();
  ZELFactoryHelper(const ZELFactoryHelper&) = delete;
  ZELFactoryHelper& operator=(const ZELFactoryHelper&) = delete;

  // The one instance of the library.
  static ZELFactoryHelper& instance();

  // Takes one reference, loading and initialising the runtime when it is not
  // loaded: 0 (ZEL_OK) on success, 1 when the runtime or an entry point is
  // missing, otherwise the runtime's failing result. A failure leaves nothing
  // loaded, so the next call starts afresh.
  int32_t Load();
  // Gives one reference back; the last one unloads the runtime.
  void Release();
  // A new virtual audio manager of the loaded runtime (the caller holds a
  // reference taken with Load): 0 with *manager; 13 (ZEL_ERROR_NOT_AVAILABLE)
  // when nothing is loaded or the runtime has no ZELCreateVirtualAudioManager
  // (it is then not called); ZEL_ERROR_NULL_POINTER when it gives none;
  // otherwise the runtime's failing result.
  int32_t CreateVirtualAudioManager(IZELVirtualAudioManager** manager);

  // Null while nothing is loaded.
  platform::Module module() const { return module_.load(std::memory_order_acquire); }
  IZELFactory* factory() const { return factory_; }
  IZELDebug* debug() const { return debug_; }
  IZELTrace* trace() const { return trace_.load(std::memory_order_acquire); }
  uint64_t version() const { return version_; }
  uint32_t count() const { return count_.load(); }

 private:
  void Unload();

  // Serialises loading and unloading; Load is not on any real-time path.
  std::mutex mutex_;
  std::atomic<platform::Module> module_{nullptr};
  IZELFactory* factory_ = nullptr;
  IZELDebug* debug_ = nullptr;
  std::atomic<IZELTrace*> trace_{nullptr};
  uint64_t version_ = 0;
  std::atomic<uint32_t> count_{0};
};

// The runtime's trace object, loading the runtime on first use (the reference
// taken then is kept); null when the runtime cannot be loaded.
IZELTrace* GetRuntimeTrace();

}  // namespace zel
