/*
 * Lists software component devices and their text properties from folders under the system root.
 * getClassDevs records the instance folder names in a DeviceSet, enumDeviceInfo numbers them, and
 * getDeviceProperty uses that number to find the folder and read one file in it. A handle is the
 * address of its set and is checked against the sets still alive, under one mutex, before it is
 * used. The caller gives each set back through destroyDeviceInfoList.
 */
#include "platform/SoftwareDevices.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "MachineStore.h"
#include "platform/WideText.h"

namespace platform {
namespace {

namespace store = machine_store;

// A snapshot of the class's instance folders, taken when the set is made.
struct DeviceSet {
  std::string classFolder;
  std::vector<std::string> instances;
};

// Both parts of the key must match, as property ids are unique only within one fmtid. Null means
// the store keeps no such property.
const char* PropertyFileOf(const DevPropKey& key) {
  if (key.pid == kDevPKeyName.pid && key.fmtid == kDevPKeyName.fmtid) return "name";
  if (key.pid == kDevPKeyDeviceManufacturer.pid && key.fmtid == kDevPKeyDeviceManufacturer.fmtid) {
    return "manufacturer";
  }
  return nullptr;
}

class LinuxSoftwareDevices final : public SoftwareDevices {
 public:
  DeviceInfoSet getClassDevs(const Guid* classGuid, const wchar_t*, void*, uint32_t) override {
    // Another class or a missing system root still gives a valid handle, to an empty set:
    // enumeration ends at index 0, and the handle must be destroyed like any other.
    auto* set = new DeviceSet();
    // Only the Software Component class is kept by this store; every device
    // in it is present.
    if (classGuid != nullptr && *classGuid == kGuidDevClassSoftwareComponent) {
      const std::string root = store::SystemRoot();
      if (!root.empty()) {
        set->classFolder = root + "/devices/SoftwareComponent";
        set->instances = store::SubFolders(set->classFolder);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sets_.insert(set);
    return reinterpret_cast<DeviceInfoSet>(set);
  }

  bool enumDeviceInfo(DeviceInfoSet handle, uint32_t memberIndex, DeviceInfoData* data) override {
    if (data == nullptr || data->cbSize != sizeof(DeviceInfoData)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const DeviceSet* set = Find(handle);
    if (set == nullptr || memberIndex >= set->instances.size()) return false;
    data->classGuid = kGuidDevClassSoftwareComponent;
    // Numbered from 1, so that 0 can stand for no device: index 0 gives devInst 1, which
    // getDeviceProperty turns back into instances[0]. The number has meaning only together with
    // this set.
    data->devInst = memberIndex + 1;
    data->reserved = 0;
    return true;
  }

  int32_t getDeviceProperty(DeviceInfoSet handle, const DeviceInfoData* data, const DevPropKey& key,
                            uint32_t* propertyType, uint8_t* buffer, uint32_t bufferSize, uint32_t* requiredSize,
                            uint32_t flags) override {
    if (data == nullptr || data->cbSize != sizeof(DeviceInfoData) || propertyType == nullptr || flags != 0) {
      return kErrorInvalidParameter;
    }
    // A null buffer of size 0 is allowed: it asks for the size.
    if (buffer == nullptr && bufferSize != 0) return kErrorInvalidUserBuffer;
    std::string instanceFolder;
    {
      // The lock covers only the lookup. The folder path is copied out, so the file is read
      // without holding up other callers, even if the set is destroyed meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      const DeviceSet* set = Find(handle);
      if (set == nullptr) return kErrorInvalidHandle;
      if (data->devInst == 0 || data->devInst > set->instances.size()) return kErrorNoSuchDevinst;
      instanceFolder = set->classFolder + "/" + set->instances[data->devInst - 1];
    }
    // Cleared first, so a property that is not found reports a size of 0.
    if (requiredSize != nullptr) *requiredSize = 0;
    const char* file = PropertyFileOf(key);
    std::string text;
    if (file == nullptr || !store::ReadSmallFile(instanceFolder + "/" + file, &text)) return kErrorNotFound;
    const std::wstring value = WidenUtf8(store::WithoutFinalLineEnd(text));
    // In bytes and with the terminator: "ab" needs (2 + 1) * 4 = 12.
    const uint32_t needed = static_cast<uint32_t>((value.size() + 1) * sizeof(wchar_t));
    *propertyType = kDevPropTypeString;
    if (requiredSize != nullptr) *requiredSize = needed;
    // Type and size are already filled in, so the caller can allocate that many bytes and call
    // again. Nothing is written to a buffer that is too small.
    if (buffer == nullptr || bufferSize < needed) return kErrorInsufficientBuffer;
    std::memcpy(buffer, value.c_str(), needed);
    return 0;
  }

  bool destroyDeviceInfoList(DeviceInfoSet handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* set = reinterpret_cast<DeviceSet*>(handle);
    // Erasing comes first and decides: a handle not in the set is refused without being touched.
    if (sets_.erase(set) == 0) return false;
    delete set;
    return true;
  }

 private:
  static constexpr int32_t kErrorInvalidHandle = 6;
  static constexpr int32_t kErrorInvalidParameter = 87;
  static constexpr int32_t kErrorNoSuchDevinst = static_cast<int32_t>(0xE000020Bu);

  const DeviceSet* Find(DeviceInfoSet handle) const {
    auto* set = reinterpret_cast<DeviceSet*>(handle);
    return sets_.count(set) != 0 ? set : nullptr;
  }

  std::mutex mutex_;
  std::set<DeviceSet*> sets_;
};

// Null selects the built-in store; the installed object is not owned here.
SoftwareDevices* g_installed = nullptr;

}  // namespace

SoftwareDevices& linuxSoftwareDevices() {
  // Never destroyed: the library's own static objects use it while the process ends.
  static LinuxSoftwareDevices& instance = *new LinuxSoftwareDevices();
  return instance;
}
SoftwareDevices& softwareDevices() { return g_installed != nullptr ? *g_installed : linuxSoftwareDevices(); }
void installSoftwareDevices(SoftwareDevices* backend) { g_installed = backend; }

}  // namespace platform
