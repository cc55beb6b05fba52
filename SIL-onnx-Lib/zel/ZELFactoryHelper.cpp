/*
 * Loads the media runtime, fetches its factory, version, debug and trace objects, and shares them
 * by reference count. Load and Release change this state under one mutex, and Unload relies on its
 * caller holding it. Readers of the module and trace use atomics instead of the mutex. The
 * pointers come from the loaded runtime, so they are cleared before its module is freed.
 */
#include "zel/ZELFactoryHelper.h"

#include "zel/zel_load_library.h"

namespace zel {
namespace {

// In order of preference: the second is tried only when the first doesn't load, not when its
// initialisation fails.
constexpr const wchar_t* kRuntimeNames[] = {L"zelrt64.dll", L"zelrtlt64.dll"};

// Constructed during the library's static initialisation.
ZELFactoryHelper g_factoryHelper;

}  // namespace

ZELFactoryHelper& ZELFactoryHelper::instance() { return g_factoryHelper; }

ZELFactoryHelper::~ZELFactoryHelper() { Release(); }

int32_t ZELFactoryHelper::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (module_.load() != nullptr) {
    count_.fetch_add(1);
    return ZEL_OK;
  }

  platform::Module module = nullptr;
  for (const wchar_t* name : kRuntimeNames) {
    module = zel_load_library(name);
    if (module != nullptr) break;
  }
  if (module == nullptr) return ZEL_ERROR_FAILED;
  // Stored before initialisation because Unload takes the module to free from here. The failure
  // paths below call Unload, not Release, which would lock the mutex again and, with the count
  // still 0, free nothing.
  module_.store(module);

  platform::Loader& loader = platform::loader();
  auto init = reinterpret_cast<ZELInitFn>(loader.getProcAddress(module, kZELInitName));
  if (init == nullptr) {
    Unload();
    return ZEL_ERROR_FAILED;
  }
  IZELFactory* factory = nullptr;
  int32_t result = init(ZEL_RUNTIME_VERSION, &factory);
  // Success without a factory becomes an error, as factory_ is dereferenced below.
  if (result == ZEL_OK && factory == nullptr) result = ZEL_ERROR_NULL_POINTER;
  if (result != ZEL_OK) {
    Unload();
    return result;
  }
  factory_ = factory;

  auto queryVersion =
      reinterpret_cast<ZELQueryVersionFn>(loader.getProcAddress(module, kZELQueryVersionName));
  if (queryVersion == nullptr) {
    Unload();
    return ZEL_ERROR_FAILED;
  }
  uint64_t version = 0;
  result = queryVersion(&version);
  if (result != ZEL_OK) {
    Unload();
    return result;
  }
  version_ = version;

  // A runtime without a trace or debug object still loads: reports are then
  // dropped.
  IZELTrace* trace = nullptr;
  if (factory_->GetTrace(&trace) != ZEL_OK) trace = nullptr;
  IZELDebug* debug = nullptr;
  if (factory_->GetDebug(&debug) != ZEL_OK) debug = nullptr;
  debug_ = debug;
  // Stored after the other fields, so a reader that acquires this non-null trace also sees them
  // written.
  trace_.store(trace, std::memory_order_release);

  count_.fetch_add(1);
  return ZEL_OK;
}

int32_t ZELFactoryHelper::CreateVirtualAudioManager(IZELVirtualAudioManager** manager) {
  *manager = nullptr;
  const platform::Module loaded = module();
  if (loaded == nullptr) return ZEL_ERROR_NOT_AVAILABLE;
  auto create = reinterpret_cast<ZELCreateVirtualAudioManagerFn>(
      platform::loader().getProcAddress(loaded, kZELCreateVirtualAudioManagerName));
  if (create == nullptr) return ZEL_ERROR_NOT_AVAILABLE;
  const int32_t r = create(ZEL_RUNTIME_VERSION, 0, manager);
  if (r != ZEL_OK) return r;
  return *manager != nullptr ? ZEL_OK : ZEL_ERROR_NULL_POINTER;
}

void ZELFactoryHelper::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A surplus Release does nothing; otherwise the unsigned count would wrap from 0 to 0xFFFFFFFF.
  if (module_.load() == nullptr || count_.load() == 0) return;
  // fetch_sub returns the count before the subtraction, so 1 means the last reference.
  if (count_.fetch_sub(1) == 1) Unload();
}

void ZELFactoryHelper::Unload() {
  trace_.store(nullptr);
  debug_ = nullptr;
  factory_ = nullptr;
  version_ = 0;
  platform::Module module = module_.exchange(nullptr);
  if (module != nullptr) platform::loader().freeLibrary(module);
}

IZELTrace* GetRuntimeTrace() {
  ZELFactoryHelper& helper = ZELFactoryHelper::instance();
  // With a trace present, this takes neither the mutex nor another reference.
  if (IZELTrace* trace = helper.trace()) return trace;
  if (helper.Load() != ZEL_OK) return nullptr;
  return helper.trace();
}

}  // namespace zel
