#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "capability/GpuVendor.h"
#include "capability/InstructionSet.h"
#include "capability/ProcessingDeviceList.h"
#include "platform/DisplayLibraryAbi.h"
#include "platform/Graphics.h"

namespace {

using namespace platform;

constexpr wchar_t kLabelCpu[] = L"CPU";
constexpr wchar_t kLabelIntegrated[] = L"iGPU";
constexpr wchar_t kLabelDiscrete[] = L"dGPU";
// A display library that keeps answering must not keep discovery looping.
constexpr int32_t kMaxDisplayAdapters = 4096;

// The display library's entry points, filled by the discovery.
struct DisplayLibraryEntries {
  PVX2_Main_Control_Create_t create = nullptr;
  PVX2_Main_Control_Destroy_t destroy = nullptr;
  void* displayModesGet = nullptr;
  void* graphicsVersionsGet = nullptr;
  PVX2_Adapter_AdapterInfoX4_Get_t adapterInfoGet = nullptr;
  PVX2_Send_t send = nullptr;
};
DisplayLibraryEntries g_pvx;

void* PvxAlloc(int32_t size) { return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr; }

template <typename T>
T Lookup(Module library, const char* name) {
  return reinterpret_cast<T>(graphics().displayLibraryProc(library, name));
}

// All six must be present; looked up by name in this order.
bool LookUpEntryPoints(Module library) {
  g_pvx.create = Lookup<PVX2_Main_Control_Create_t>(library, kPvxMainControlCreate);
  g_pvx.destroy = Lookup<PVX2_Main_Control_Destroy_t>(library, kPvxMainControlDestroy);
  g_pvx.displayModesGet = Lookup<void*>(library, kPvxDisplayModesGet);
  g_pvx.graphicsVersionsGet = Lookup<void*>(library, kPvxGraphicsVersionsGet);
  g_pvx.adapterInfoGet = Lookup<PVX2_Adapter_AdapterInfoX4_Get_t>(library, kPvxAdapterInfoGet);
  g_pvx.send = Lookup<PVX2_Send_t>(library, kPvxSend);
  return g_pvx.create && g_pvx.destroy && g_pvx.displayModesGet && g_pvx.graphicsVersionsGet &&
         g_pvx.adapterInfoGet && g_pvx.send;
}

// The fields of one adapter record that discovery reads.
struct RecordFields {
  int32_t groupKey;
  bool excluded;  // bit 0 set in both exclusion words
};

// Fetches and frees one record; false when the library has none at index.
bool ReadRecord(PvxContext context, int32_t index, RecordFields* fields) {
  int32_t count = 0;
  void* record = nullptr;
  if (g_pvx.adapterInfoGet(context, index, &count, &record) != 0) {
    std::free(record);
    return false;
  }
  if (record == nullptr) return false;
  const auto* bytes = static_cast<const unsigned char*>(record);
  uint32_t wordA = 0;
  uint32_t wordB = 0;
  std::memcpy(&fields->groupKey, bytes + kPvxRecordGroupKeyOffset, sizeof(int32_t));
  std::memcpy(&wordA, bytes + kPvxRecordExclusionWordA, sizeof(wordA));
  std::memcpy(&wordB, bytes + kPvxRecordExclusionWordB, sizeof(wordB));
  fields->excluded = (wordA & 1u) != 0 && (wordB & 1u) != 0;
  std::free(record);  // records come from PvxAlloc
  return true;
}

// The first adapter index of every run of consecutive records sharing a
// group key; a leading run with key 0 yields nothing.
void CollectGroups(ProcessingDeviceList& list) {
  int32_t previousKey = 0;
  RecordFields fields{};
  for (int32_t index = 0; index < kMaxDisplayAdapters && ReadRecord(list.displayContext, index, &fields); ++index) {
    if (fields.groupKey != previousKey) {
      list.groupIndices.push_back(index);
      previousKey = fields.groupKey;
    }
  }
}

// Asks the display library whether the adapter is integrated; a failed
// request counts as discrete.
bool IsIntegrated(PvxContext context, int32_t adapterIndex) {
  PvxSendInput input{};
  input.size = sizeof(PvxSendInput);
  input.requestCode = kPvxRequestIntegrated;
  input.adapterIndex = adapterIndex;
  alignas(8) unsigned char output[kPvxSendOutputSize] = {};
  const uint32_t outputSize = kPvxSendOutputSize;
  std::memcpy(output, &outputSize, sizeof(outputSize));
  PvxSendHeader header{};
  header.adapterIndex = adapterIndex;
  header.inputSize = sizeof(PvxSendInput);
  header.input = &input;
  header.outputSize = kPvxSendOutputSize;
  header.output = output;
  if (g_pvx.send(context, &header) != 0) return false;
  uint32_t answer = 0;
  std::memcpy(&answer, output + kPvxSendAnswerOffset, sizeof(answer));
  return (answer & kPvxAnswerIntegratedBit) != 0;
}

std::wstring DescriptionOf(const AdapterDesc& desc) {
  const wchar_t* text = desc.description;
  size_t length = 0;
  while (length < kAdapterDescriptionChars && text[length] != L'\0') ++length;
  return std::wstring(text, length);
}

// Whether DXGI adapter i, paired with display group i, is listed.
bool Accepts(GraphicsAdapter* adapter, const ProcessingDeviceList& list, size_t i) {
  const bool deviceCreated = Succeeded(graphics().createD3D12Device(adapter, kFeatureLevel11_0, nullptr));
  RecordFields fields{};
  // Without its record the group cannot be checked, and an earlier record
  // would describe another adapter: not listed.
  if (!ReadRecord(list.displayContext, list.groupIndices[i], &fields)) return false;
  return deviceCreated && !fields.excluded;
}

}  // namespace

int32_t EnumerateProcessingDevices(ProcessingDeviceList& list) {
  // The brand is ASCII: widened byte by byte.
  const std::string brand = InstructionSet::BrandString();
  std::wstring brandWide;
  for (unsigned char c : brand) brandWide.push_back(static_cast<wchar_t>(c));
  list.names.push_back(brandWide);
  list.labels.push_back(kLabelCpu);

  GraphicsFactory* factory = nullptr;
  if (Failed(graphics().createDxgiFactory(&factory)) || factory == nullptr) return -1;

  if (Module library = graphics().loadDisplayLibrary()) {
    if (!LookUpEntryPoints(library)) {
      std::printf("PVX's API is missing!\n");
      std::fflush(stdout);
      g_pvx = DisplayLibraryEntries{};
      factory->release();
      return -1;
    }
    // The result is not examined: a failed open leaves the context null.
    g_pvx.create(&PvxAlloc, 1, &list.displayContext);
    CollectGroups(list);
  }

  // DXGI adapter i is paired with display group i, so adapters beyond the
  // number of groups are never examined.
  uint32_t i = 0;
  GraphicsAdapter* adapter = nullptr;
  HResult hr = factory->enumAdapters(i, &adapter);
  while (i < list.groupIndices.size() && hr != kDxgiErrorNotFound && Succeeded(hr) && adapter != nullptr) {
    AdapterDesc desc;
    if (Succeeded(adapter->getDesc(&desc)) && desc.vendorId == kProductGpuVendorId && Accepts(adapter, list, i)) {
      list.names.push_back(DescriptionOf(desc));
      list.labels.push_back(IsIntegrated(list.displayContext, list.groupIndices[i]) ? kLabelIntegrated
                                                                                     : kLabelDiscrete);
    }
    adapter->release();
    adapter = nullptr;
    ++i;
    hr = factory->enumAdapters(i, &adapter);
  }
  if (adapter != nullptr) adapter->release();
  factory->release();
  return 1;
}
