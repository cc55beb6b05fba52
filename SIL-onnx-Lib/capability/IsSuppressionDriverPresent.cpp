#include "capability/IsSuppressionDriverPresent.h"

#include <cstdint>
#include <string>
#include <vector>

#include "capability/SuppressionDriverIdentity.h"
#include "platform/SoftwareDevices.h"

namespace {

using platform::DeviceInfoData;
using platform::DeviceInfoSet;

// A string property, sized by asking first; a property the device lacks
// reads as the empty string, and the reported type is not checked.
std::wstring ReadStringProperty(DeviceInfoSet set, const DeviceInfoData& device, const platform::DevPropKey& key) {
  platform::SoftwareDevices& setup = platform::softwareDevices();
  uint32_t type = platform::kDevPropTypeString;
  uint32_t required = 0;
  setup.getDeviceProperty(set, &device, key, &type, nullptr, 0, &required, 0);
  // Whole wide characters plus one zero, so the text always ends.
  std::vector<wchar_t> text(required / sizeof(wchar_t) + 1, L'\0');
  const uint32_t bytes = static_cast<uint32_t>((text.size() - 1) * sizeof(wchar_t));
  if (setup.getDeviceProperty(set, &device, key, &type, reinterpret_cast<uint8_t*>(text.data()), bytes, nullptr,
                              0) != 0) {
    return std::wstring();
  }
  return std::wstring(text.data());
}

}  // namespace

bool IsSuppressionDriverPresent() {
  platform::SoftwareDevices& setup = platform::softwareDevices();
  const DeviceInfoSet set =
      setup.getClassDevs(&platform::kGuidDevClassSoftwareComponent, nullptr, nullptr, platform::kDigcfPresent);
  if (set == platform::kInvalidDeviceInfoSet) return false;
  bool present = false;
  DeviceInfoData device{};
  device.cbSize = sizeof(DeviceInfoData);
  for (uint32_t index = 0; !present && setup.enumDeviceInfo(set, index, &device); ++index) {
    const std::wstring name = ReadStringProperty(set, device, platform::kDevPKeyName);
    const std::wstring manufacturer = ReadStringProperty(set, device, platform::kDevPKeyDeviceManufacturer);
    present = manufacturer == kSuppressionDriverManufacturer && name == kSuppressionDriverName;
  }
  setup.destroyDeviceInfoList(set);
  return present;
}
