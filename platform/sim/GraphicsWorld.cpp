/*
 * Simulates DXGI, Direct3D 12, DirectML and a display library from settings held in GraphicsWorld.
 * A factory yields adapters, an adapter yields a device, and a device yields command queues or a
 * DirectML device; these objects refer back to the world, so it must outlive them. The display
 * library's functions receive no world object, so they find it through a global that
 * loadDisplayLibrary sets.
 */
#include "platform/sim/GraphicsWorld.h"

#include <cstdlib>
#include <cstring>

namespace platform {
namespace sim {
namespace {

// The world whose display library was loaded last. It must be set before a Pvx function runs,
// because DisplayWorld dereferences it unchecked.
GraphicsWorld* g_displayWorld = nullptr;

// COM-style reference counting shared by the sim objects.
template <typename Interface>
class Counted : public Interface {
 public:
  explicit Counted(GraphicsWorld& world) : world_(world) { world_.objectCreated(); }
  void release() override {
    if (--references_ == 0) {
      // Reported before the delete, since world_ is a member and cannot be read afterwards.
      world_.objectReleased();
      delete this;
    }
  }
  void addRef() { ++references_; }

 protected:
  GraphicsWorld& world_;

 private:
  // Starts at 1 for the creator, so a new object is handed to the caller without addRef.
  int references_ = 1;
};

class SimAdapterObject final : public Counted<GraphicsAdapter> {
 public:
  SimAdapterObject(GraphicsWorld& world, int index) : Counted(world), index_(index) {}
  int index() const { return index_; }
  HResult getDesc(AdapterDesc* desc) override {
    if (desc == nullptr) return kEInvalidArg;
    // Looked up by index on each call, so changed settings take effect at once. The adapters list
    // must not shrink below this index while the object lives.
    const SimAdapter& a = world_.adapters[index_];
    if (Failed(a.getDescResult)) return a.getDescResult;
    *desc = AdapterDesc{};
    // Cuts long descriptions to leave room for the terminator, which comes from the reset of desc
    // above.
    const size_t n = a.description.size() < kAdapterDescriptionChars - 1 ? a.description.size()
                                                                          : kAdapterDescriptionChars - 1;
    std::wmemcpy(desc->description, a.description.data(), n);
    desc->vendorId = a.vendorId;
    desc->deviceId = a.deviceId;
    desc->flags = a.software ? kAdapterFlagSoftware : 0;
    return kSOk;
  }
  HResult queryAdapter1(GraphicsAdapter** adapter1) override {
    if (adapter1 == nullptr) return kEPointer;
    *adapter1 = nullptr;
    const HResult hr = world_.adapters[index_].queryAdapter1Result;
    if (Failed(hr)) return hr;
    // The same object is returned as the second interface, so it needs its own reference. The
    // caller releases both pointers, and the world counts one object.
    addRef();
    *adapter1 = this;
    return kSOk;
  }

 private:
  int index_;
};

class SimQueue final : public Counted<CommandQueue> {
 public:
  using Counted::Counted;
  void* nativeHandle() override { return this; }
};

class SimDevice final : public Counted<D3D12Device> {
 public:
  SimDevice(GraphicsWorld& world, SimDeviceRecord record) : Counted(world), record_(record) {}
  HResult createCommandQueue(const CommandQueueDesc& desc, CommandQueue** queue) override {
    if (queue == nullptr) return kEPointer;
    *queue = nullptr;
    // An adapter of -1 marks a device made without naming one; it takes adapter 0's settings,
    // while the log entry below keeps the -1.
    const int adapter = record_.adapter < 0 ? 0 : record_.adapter;
    const HResult hr = world_.adapters[adapter].commandQueueResult;
    if (Failed(hr)) return hr;
    world_.queuesCreated.push_back({record_, desc});
    *queue = new SimQueue(world_);
    return kSOk;
  }
  void* nativeHandle() override { return this; }
  const SimDeviceRecord& record() const { return record_; }

 private:
  SimDeviceRecord record_;
};

class SimDml final : public Counted<DmlDevice> {
 public:
  using Counted::Counted;
  void* nativeHandle() override { return this; }
};

class SimFactory final : public Counted<GraphicsFactory> {
 public:
  using Counted::Counted;
  HResult enumAdapters(uint32_t index, GraphicsAdapter** adapter) override {
    if (adapter == nullptr) return kEInvalidArg;
    *adapter = nullptr;
    // Checked before the range, so a failure can also be placed at the end of the list: with two
    // adapters and failEnumAt at 2, the third call returns failEnumResult instead of
    // kDxgiErrorNotFound. A negative value turns this off.
    if (world_.failEnumAt >= 0 && index == static_cast<uint32_t>(world_.failEnumAt)) return world_.failEnumResult;
    if (index >= world_.adapters.size()) return kDxgiErrorNotFound;
    *adapter = new SimAdapterObject(world_, static_cast<int>(index));
    return kSOk;
  }
  bool supportsGpuPreference() override { return world_.factory6; }
  HResult enumAdapterByGpuPreference(uint32_t index, uint32_t, GraphicsAdapter** adapter) override {
    if (!world_.factory6) {
      if (adapter != nullptr) *adapter = nullptr;
      return kENoInterface;
    }
    // The preference is ignored: adapters come in list order, and failEnumAt applies here as well.
    return enumAdapters(index, adapter);
  }
};

// The display library's entry points.
GraphicsWorld& DisplayWorld() { return *g_displayWorld; }

int32_t PvxCreate(PvxAllocCallback alloc, int32_t connect, PvxContext* context) {
  GraphicsWorld& w = DisplayWorld();
  ++w.createCalls;
  w.createConnect = connect;
  w.allocCallback = alloc;
  // The context is the world's own address. It is written even when createResult is a failure,
  // unless createLeavesContextNull is set.
  if (context != nullptr && !w.createLeavesContextNull) *context = &w;
  return w.createResult;
}

int32_t PvxDestroy(PvxContext) {
  ++DisplayWorld().uncalledEntryCalls;
  return 0;
}

int32_t PvxUncalled() {
  ++DisplayWorld().uncalledEntryCalls;
  return 0;
}

int32_t PvxAdapterInfo(PvxContext context, int32_t index, int32_t* count, void** record) {
  GraphicsWorld& w = DisplayWorld();
  w.contextsSeen.push_back(context);
  if (index < 0 || static_cast<size_t>(index) >= w.records.size() || record == nullptr) return -1;
  SimDisplayRecord& r = w.records[index];
  if (r.readsLeft == 0) return -1;
  // A positive readsLeft is a budget, 0 means failure and a negative value never runs out. With
  // readsLeft at 1, the first read succeeds and the second returns -1. The read is spent even if
  // the allocation below fails.
  if (r.readsLeft > 0) --r.readsLeft;
  const int32_t size = static_cast<int32_t>(kPvxRecordMinSize);
  // The record belongs to the caller afterwards, who must free it in the way that matches the
  // callback given to PvxCreate, or with free if that was null.
  void* memory = w.allocCallback != nullptr ? w.allocCallback(size) : std::malloc(size);
  if (memory == nullptr) return -1;
  auto* bytes = static_cast<unsigned char*>(memory);
  std::memset(bytes, 0, kPvxRecordMinSize);
  std::memcpy(bytes + kPvxRecordGroupKeyOffset, &r.groupKey, sizeof(r.groupKey));
  std::memcpy(bytes + kPvxRecordExclusionWordA, &r.exclusionWordA, sizeof(r.exclusionWordA));
  std::memcpy(bytes + kPvxRecordExclusionWordB, &r.exclusionWordB, sizeof(r.exclusionWordB));
  if (count != nullptr) *count = static_cast<int32_t>(w.records.size());
  *record = memory;
  return 0;
}

// Checks the request the way a strict library would before answering.
bool WellFormed(const PvxSendHeader& h) {
  if (h.inputSize != 16 || h.input == nullptr || h.outputSize != kPvxSendOutputSize || h.outputSizeHigh != 0 ||
      h.output == nullptr || h.reserved != 0) {
    return false;
  }
  const auto* in = static_cast<const PvxSendInput*>(h.input);
  if (in->size != 16 || in->requestCode != kPvxRequestIntegrated || in->adapterIndex != h.adapterIndex ||
      in->reserved != 0) {
    return false;
  }
  const auto* out = static_cast<const unsigned char*>(h.output);
  uint32_t ownSize = 0;
  // Copied out with memcpy because the buffer is handled as raw bytes, with no assumption about
  // its alignment.
  std::memcpy(&ownSize, out, sizeof(ownSize));
  if (ownSize != kPvxSendOutputSize) return false;
  // Past its leading size word the output must be all zero, so a buffer still holding a non-zero
  // answer from an earlier send is rejected unless it is cleared first.
  for (size_t i = 4; i < kPvxSendOutputSize; ++i) {
    if (out[i] != 0) return false;
  }
  return true;
}

int32_t PvxSend(PvxContext context, void* header) {
  GraphicsWorld& w = DisplayWorld();
  w.contextsSeen.push_back(context);
  if (header == nullptr || !WellFormed(*static_cast<const PvxSendHeader*>(header))) {
    // A malformed request is counted here and leaves no entry in sendIndices, though its context
    // has already been logged.
    ++w.malformedSends;
    return -2;
  }
  const auto* h = static_cast<const PvxSendHeader*>(header);
  w.sendIndices.push_back(h->adapterIndex);
  SimSendAnswer answer;
  const auto it = w.sendAnswers.find(h->adapterIndex);
  // An adapter with no configured answer gets SimSendAnswer's defaults. A non-zero result returns
  // before the output is written.
  if (it != w.sendAnswers.end()) answer = it->second;
  if (answer.result != 0) return answer.result;
  std::memcpy(static_cast<unsigned char*>(h->output) + kPvxSendAnswerOffset, &answer.answerWord,
              sizeof(answer.answerWord));
  return 0;
}

}  // namespace

GraphicsWorld::GraphicsWorld() = default;

GraphicsWorld::~GraphicsWorld() {
  // Clears the global only if it still points here, so destroying an older world does not disturb
  // one that loaded the library later.
  if (g_displayWorld == this) g_displayWorld = nullptr;
}

HResult GraphicsWorld::MakeFactory(HResult result, GraphicsFactory** factory) {
  if (factory == nullptr) return kEPointer;
  *factory = nullptr;
  if (Failed(result)) return result;
  *factory = new SimFactory(*this);
  return kSOk;
}

HResult GraphicsWorld::createDxgiFactory(GraphicsFactory** factory) { return MakeFactory(createFactoryResult, factory); }
HResult GraphicsWorld::createDxgiFactory1(GraphicsFactory** factory) {
  return MakeFactory(createFactory1Result, factory);
}

HResult GraphicsWorld::createD3D12Device(GraphicsAdapter* adapter, uint32_t featureLevel, D3D12Device** device) {
  if (device != nullptr) *device = nullptr;
  int index = -1;
  if (adapter != nullptr) {
    // Refuses an adapter that is not one of the simulation's own, since no index could be read
    // from it.
    auto* sim = dynamic_cast<SimAdapterObject*>(adapter);
    if (sim == nullptr) return kEInvalidArg;
    index = sim->index();
  }
  // Logs the attempt before it can fail, whereas devicesCreated below records only devices really
  // made. A null adapter is logged as -1 and judged by adapter 0's settings.
  deviceTests.push_back({index, featureLevel});
  const int effective = index < 0 ? 0 : index;
  if (static_cast<size_t>(effective) >= adapters.size()) return kDxgiErrorUnsupported;
  const SimAdapter& a = adapters[effective];
  // Two settings cover all levels: 12_1 and above use the first, anything lower uses the second.
  // With a null device pointer the call is a probe that returns this result and creates nothing.
  const HResult hr = featureLevel >= kFeatureLevel12_1 ? a.device12_1Result : a.device11_0Result;
  if (Failed(hr) || device == nullptr) return hr;
  devicesCreated.push_back({index, featureLevel});
  *device = new SimDevice(*this, {index, featureLevel});
  return kSOk;
}

Module GraphicsWorld::loadDirectML() {
  if (!directMLPresent) return nullptr;
  ++directMLLoads_;
  // The address of a member serves as the handle, so repeated loads return the same one, and the
  // load count is what freeDirectML balances.
  return &directMLModule_;
}

unsigned GraphicsWorld::directMLFileName(Module directML, wchar_t* path, unsigned size) {
  if (directML != &directMLModule_ || directMLFileNameFails || path == nullptr) return 0;
  // The terminator needs room too: a 10-character path needs a size of 11 and returns 10. A buffer
  // that is too small is left unwritten and gives 0.
  if (directMLPath.size() + 1 > size) return 0;
  std::wmemcpy(path, directMLPath.c_str(), directMLPath.size() + 1);
  return static_cast<unsigned>(directMLPath.size());
}

FileVersionResult GraphicsWorld::fileVersion(const wchar_t* path, FileVersion* version) {
  if (path == nullptr || version == nullptr || directMLPath != path) return FileVersionResult::kSizeFailed;
  if (fileVersionResult != FileVersionResult::kOk) return fileVersionResult;
  version->versionMS = static_cast<uint32_t>(directMLVersion[0]) << 16 | directMLVersion[1];
  version->versionLS = static_cast<uint32_t>(directMLVersion[2]) << 16 | directMLVersion[3];
  return FileVersionResult::kOk;
}

bool GraphicsWorld::hasDmlCreateDevice(Module directML) {
  return directML == &directMLModule_ && dmlCreateDevicePresent;
}

HResult GraphicsWorld::dmlCreateDevice(Module directML, D3D12Device* device, uint32_t, DmlDevice** dmlDevice) {
  if (dmlDevice == nullptr) return kEPointer;
  *dmlDevice = nullptr;
  // The cast also yields null for a null device, so that case is refused here too.
  if (directML != &directMLModule_ || dynamic_cast<SimDevice*>(device) == nullptr) return kEInvalidArg;
  if (Failed(dmlCreateDeviceResult)) return dmlCreateDeviceResult;
  ++dmlDevicesCreated;
  *dmlDevice = new SimDml(*this);
  return kSOk;
}

void GraphicsWorld::freeDirectML(Module directML) {
  // Unknown handles and surplus frees are ignored, so the count never drops below zero.
  if (directML == &directMLModule_ && directMLLoads_ > 0) --directMLLoads_;
}

Module GraphicsWorld::loadDisplayLibrary() {
  if (!displayLibraryPresent) return nullptr;
  // Set only when the library is present, so a failed load leaves an earlier world's library in
  // use.
  g_displayWorld = this;
  return &displayModule_;
}

void* GraphicsWorld::displayLibraryProc(Module displayLibrary, const char* name) {
  // A name listed in missingEntryPoints resolves to null even if it is known below, which imitates
  // a library that lacks that function.
  if (displayLibrary != &displayModule_ || name == nullptr || missingEntryPoints.count(name) != 0) return nullptr;
  const std::string n = name;
  if (n == kPvxMainControlCreate) return reinterpret_cast<void*>(&PvxCreate);
  if (n == kPvxMainControlDestroy) return reinterpret_cast<void*>(&PvxDestroy);
  if (n == kPvxDisplayModesGet || n == kPvxGraphicsVersionsGet) return reinterpret_cast<void*>(&PvxUncalled);
  if (n == kPvxAdapterInfoGet) return reinterpret_cast<void*>(&PvxAdapterInfo);
  if (n == kPvxSend) return reinterpret_cast<void*>(&PvxSend);
  return nullptr;
}

}  // namespace sim
}  // namespace platform
