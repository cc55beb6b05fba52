// Simulated device setup for platform::installSoftwareDevices(&world):
// devices with a class, a present flag and optional name and manufacturer
// properties (a property left unset is one the device lacks).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/SoftwareDevices.h"

namespace platform {
namespace sim {

struct SimSoftwareDevice {
  std::optional<std::wstring> name;
  std::optional<std::wstring> manufacturer;
  bool present = true;
  Guid classGuid = kGuidDevClassSoftwareComponent;
  int32_t propertyError = 0;  // non-zero: every property read of this device fails with it
};

class SoftwareDeviceWorld final : public SoftwareDevices {
 public:
  void addDevice(const SimSoftwareDevice& device) { devices_.push_back(device); }
  void failGetClassDevs(bool fail) { failGetClassDevs_ = fail; }

  // Sets made and not yet destroyed.
  size_t openSets() const { return sets_.size(); }
  // The flags and class of the last getClassDevs.
  uint32_t lastFlags() const { return lastFlags_; }
  bool lastClassWasSoftwareComponent() const { return lastClassOk_; }

  DeviceInfoSet getClassDevs(const Guid* classGuid, const wchar_t* enumerator, void* window,
                             uint32_t flags) override;
  bool enumDeviceInfo(DeviceInfoSet set, uint32_t memberIndex, DeviceInfoData* data) override;
  int32_t getDeviceProperty(DeviceInfoSet set, const DeviceInfoData* data, const DevPropKey& key,
                            uint32_t* propertyType, uint8_t* buffer, uint32_t bufferSize, uint32_t* requiredSize,
                            uint32_t flags) override;
  bool destroyDeviceInfoList(DeviceInfoSet set) override;

 private:
  std::vector<SimSoftwareDevice> devices_;
  // Per set: the indices of its members in devices_.
  std::vector<std::vector<size_t>> setMembers_;
  std::set<DeviceInfoSet> sets_;
  bool failGetClassDevs_ = false;
  uint32_t lastFlags_ = 0;
  bool lastClassOk_ = false;
};

}  // namespace sim
}  // namespace platform
