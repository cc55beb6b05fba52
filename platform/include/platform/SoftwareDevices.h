// Device setup over the Software Component class, with the SetupAPI calls the
// library makes: SetupDiGetClassDevsW, SetupDiEnumDeviceInfo,
// SetupDiGetDevicePropertyW and SetupDiDestroyDeviceInfoList.
//
// Linux backend: every folder "<system root>/devices/SoftwareComponent/<instance>/"
// is a present device of the class, enumerated in the order of the instance
// names; each property is a file in it holding the UTF-8 text ("name",
// "manufacturer"; one final line end is not part of the text). A property
// without its file is one the device lacks.
#pragma once

#include <cstdint>

namespace platform {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
inline bool operator==(const Guid& a, const Guid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

// DEVPROPKEY.
struct DevPropKey {
  Guid fmtid;
  uint32_t pid;
};

// GUID_DEVCLASS_SOFTWARECOMPONENT {5C4C3332-344D-483C-8739-259E934C9CC8}.
constexpr Guid kGuidDevClassSoftwareComponent = {
    0x5C4C3332, 0x344D, 0x483C, {0x87, 0x39, 0x25, 0x9E, 0x93, 0x4C, 0x9C, 0xC8}};
// DEVPKEY_NAME {B725F130-47EF-101A-A5F1-02608C9EEBAC}, 10.
constexpr DevPropKey kDevPKeyName = {
    {0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}}, 10};
// DEVPKEY_Device_Manufacturer {A45C254E-DF1C-4EFD-8020-67D146A850E0}, 13.
constexpr DevPropKey kDevPKeyDeviceManufacturer = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 13};

constexpr uint32_t kDigcfPresent = 0x2;
constexpr uint32_t kDevPropTypeString = 18;  // DEVPROP_TYPE_STRING: zero-terminated wchar_t text

// HDEVINFO; kInvalidDeviceInfoSet when the set could not be made.
using DeviceInfoSet = uintptr_t;
constexpr DeviceInfoSet kInvalidDeviceInfoSet = ~static_cast<uintptr_t>(0);

// SP_DEVINFO_DATA (32 bytes on 64-bit Windows); cbSize must be set by the caller.
struct DeviceInfoData {
  uint32_t cbSize;
  Guid classGuid;
  uint32_t devInst;
  uintptr_t reserved;
};
static_assert(sizeof(DeviceInfoData) == 32, "SP_DEVINFO_DATA is 32 bytes");

// Win32 error codes of the property read.
constexpr int32_t kErrorInsufficientBuffer = 122;
constexpr int32_t kErrorNoMoreItems = 259;
constexpr int32_t kErrorNotFound = 1168;
constexpr int32_t kErrorInvalidUserBuffer = 1784;

class SoftwareDevices {
 public:
  virtual ~SoftwareDevices() = default;
  // SetupDiGetClassDevsW(classGuid, enumerator, window, flags): a set the
  // caller destroys, or kInvalidDeviceInfoSet.
  virtual DeviceInfoSet getClassDevs(const Guid* classGuid, const wchar_t* enumerator, void* window,
                                     uint32_t flags) = 0;
  // SetupDiEnumDeviceInfo: false past the last member (or for a bad set or a
  // cbSize other than sizeof(DeviceInfoData)).
  virtual bool enumDeviceInfo(DeviceInfoSet set, uint32_t memberIndex, DeviceInfoData* data) = 0;
  // SetupDiGetDevicePropertyW(set, data, key, type, buffer, bufferSize,
  // requiredSize, flags), sizes in bytes. Returns 0 on success, otherwise the
  // error GetLastError would give: kErrorInsufficientBuffer (with
  // *requiredSize set) when the buffer is null or too small, kErrorNotFound
  // for a property the device lacks. A string's size counts its zero.
  virtual int32_t getDeviceProperty(DeviceInfoSet set, const DeviceInfoData* data, const DevPropKey& key,
                                    uint32_t* propertyType, uint8_t* buffer, uint32_t bufferSize,
                                    uint32_t* requiredSize, uint32_t flags) = 0;
  // SetupDiDestroyDeviceInfoList.
  virtual bool destroyDeviceInfoList(DeviceInfoSet set) = 0;
};

SoftwareDevices& softwareDevices();
void installSoftwareDevices(SoftwareDevices* backend);  // nullptr restores the Linux backend
SoftwareDevices& linuxSoftwareDevices();

}  // namespace platform
