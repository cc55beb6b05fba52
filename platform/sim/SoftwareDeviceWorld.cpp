/*
 * Answers device-setup queries from an in-memory device list. getClassDevs filters that list into
 * a set of indices and returns a handle; enumDeviceInfo turns a position in the set into a
 * devInst, which getDeviceProperty uses to find the device and copy out its text. The latter two
 * need a handle still in sets_, so they must run before destroyDeviceInfoList.
 */
#include "platform/sim/SoftwareDeviceWorld.h"

#include <cstring>

namespace platform {
namespace sim {
namespace {
// Set handles are 1-based positions in setMembers_.
size_t SlotOf(DeviceInfoSet set) { return static_cast<size_t>(set) - 1; }
}  // namespace

DeviceInfoSet SoftwareDeviceWorld::getClassDevs(const Guid* classGuid, const wchar_t*, void*, uint32_t flags) {
  lastFlags_ = flags;
  lastClassOk_ = classGuid != nullptr && *classGuid == kGuidDevClassSoftwareComponent;
  if (failGetClassDevs_) return kInvalidDeviceInfoSet;
  std::vector<size_t> members;
  for (size_t i = 0; i < devices_.size(); ++i) {
    const SimSoftwareDevice& d = devices_[i];
    if (classGuid != nullptr && !(d.classGuid == *classGuid)) continue;
    if ((flags & kDigcfPresent) != 0 && !d.present) continue;
    members.push_back(i);
  }
  setMembers_.push_back(members);
  // Entries are never removed from setMembers_, so the size after the push is a fresh handle: the
  // second set gets 2 even if set 1 was destroyed.
  const DeviceInfoSet set = setMembers_.size();
  sets_.insert(set);
  return set;
}

bool SoftwareDeviceWorld::enumDeviceInfo(DeviceInfoSet set, uint32_t memberIndex, DeviceInfoData* data) {
  if (sets_.count(set) == 0 || data == nullptr || data->cbSize != sizeof(DeviceInfoData)) return false;
  const std::vector<size_t>& members = setMembers_[SlotOf(set)];
  if (memberIndex >= members.size()) return false;
  data->classGuid = devices_[members[memberIndex]].classGuid;
  // Counts from the position in devices_, not in the set: if devices 0 and 2 match, memberIndex 1
  // yields 3.
  data->devInst = static_cast<uint32_t>(members[memberIndex] + 1);
  data->reserved = 0;
  return true;
}

int32_t SoftwareDeviceWorld::getDeviceProperty(DeviceInfoSet set, const DeviceInfoData* data, const DevPropKey& key,
                                               uint32_t* propertyType, uint8_t* buffer, uint32_t bufferSize,
                                               uint32_t* requiredSize, uint32_t flags) {
  constexpr int32_t kErrorInvalidParameter = 87;
  if (sets_.count(set) == 0) return 6;  // ERROR_INVALID_HANDLE
  if (data == nullptr || data->cbSize != sizeof(DeviceInfoData) || propertyType == nullptr || flags != 0 ||
      data->devInst == 0 || data->devInst > devices_.size()) {
    return kErrorInvalidParameter;
  }
  if (buffer == nullptr && bufferSize != 0) return kErrorInvalidUserBuffer;
  const SimSoftwareDevice& device = devices_[data->devInst - 1];
  // Cleared first so that the injected error and kErrorNotFound report a size of 0.
  if (requiredSize != nullptr) *requiredSize = 0;
  if (device.propertyError != 0) return device.propertyError;
  const std::optional<std::wstring>* value = nullptr;
  if (key.pid == kDevPKeyName.pid && key.fmtid == kDevPKeyName.fmtid) value = &device.name;
  if (key.pid == kDevPKeyDeviceManufacturer.pid && key.fmtid == kDevPKeyDeviceManufacturer.fmtid) {
    value = &device.manufacturer;
  }
  if (value == nullptr || !value->has_value()) return kErrorNotFound;
  const std::wstring& text = **value;
  // Bytes including the terminator: three characters need 8 where wchar_t is 2 bytes wide, 16
  // where it is 4.
  const uint32_t needed = static_cast<uint32_t>((text.size() + 1) * sizeof(wchar_t));
  *propertyType = kDevPropTypeString;
  if (requiredSize != nullptr) *requiredSize = needed;
  // Type and size are already written here, so a null buffer with size 0 works as a size probe.
  if (buffer == nullptr || bufferSize < needed) return kErrorInsufficientBuffer;
  std::memcpy(buffer, text.c_str(), needed);
  return 0;
}

bool SoftwareDeviceWorld::destroyDeviceInfoList(DeviceInfoSet set) { return sets_.erase(set) != 0; }

}  // namespace sim
}  // namespace platform
