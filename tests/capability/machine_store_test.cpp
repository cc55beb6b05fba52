// The Linux file-backed registry and software-component store, against a
// temporary system root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>

#include "capability/IsDisableSwitchOn.h"
#include "capability/IsSuppressionDriverPresent.h"
#include "platform/Registry.h"
#include "platform/SoftwareDevices.h"

namespace {

// Tests the Linux registry and software-component stores on a temporary folder tree that the
// SystemRoot variable points to. Keys are folders, and a value is a file with its type on the
// first line and its data after it; a device is a folder holding name and manufacturer files. Each
// test writes such files and then reads them through the platform interface or the capability
// checks. Rewritten files must take effect on the next check. MakeFolders creates every parent in
// turn and ignores mkdir errors, since most parents already exist.
void MakeFolders(const std::string& path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    mkdir(path.substr(0, pos).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

// Replaces a file that is already there. The stream is a temporary, so the text is written out and
// the file closed before the next statement reads it. The path must contain a slash, because
// everything before the last one is created as folders.
void WriteFile(const std::string& path, const std::string& text) {
  MakeFolders(path.substr(0, path.rfind('/')));
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh system root named by the SystemRoot variable for the test.
class TempSystemRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sil-root-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so afterwards pattern holds
    // the real path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const char* old = std::getenv("SystemRoot");
    hadOld_ = old != nullptr;
    // Copied before setenv runs, because the pointer from getenv may not survive a change to the
    // environment.
    if (hadOld_) old_ = old;
    setenv("SystemRoot", root_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was missing before is removed again and not set to an empty string, which
    // would be a different state for later tests.
    if (hadOld_) {
      setenv("SystemRoot", old_.c_str(), 1);
    } else {
      unsetenv("SystemRoot");
    }
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string Key(const std::string& path) const { return root_ + "/registry/HKEY_LOCAL_MACHINE/" + path; }
  std::string Device(const std::string& instance) const {
    return root_ + "/devices/SoftwareComponent/" + instance;
  }

  std::string root_;
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(TempSystemRoot, RegistryKeysAndValues) {
  platform::Registry& reg = platform::linuxRegistry();
  WriteFile(Key("SOFTWARE/Orvane/Velk/Audio/FDANS_Disabled"), "REG_SZ\ntrue\n");
  WriteFile(Key("SOFTWARE/Orvane/Velk/Audio/Count"), "REG_DWORD\n0x10\n");
  WriteFile(Key("SOFTWARE/Orvane/Velk/Audio/Broken"), "REG_DWORD\nten\n");
  // The line end after the type may be CR LF. The break inside the data is kept and the final one
  // dropped, so the value reads as two lines without a trailing break.
  WriteFile(Key("SOFTWARE/Orvane/Velk/Audio/Text2"), "REG_SZ\r\nline one\nline two\r\n");

  platform::RegistryKey velk = 0;
  ASSERT_EQ(reg.openKey(platform::kHkeyLocalMachine, L"software\\ORVANE\\Velk", platform::kKeyRead, &velk),
            platform::kErrorSuccess)
      << "key names match without regard to case";

  struct Case {
    const wchar_t* subKey;
    const wchar_t* value;
    uint32_t flags;
    int32_t result;
    uint32_t type;
    std::wstring text;  // for strings
  };
  // Count is a valid number but is refused when only strings are asked for. Broken is read with
  // every type allowed, so its unparsable data is what fails. The dot-dot path would lead to an
  // existing folder on disk and still has to count as not found.
  const Case cases[] = {
      {L"Audio", L"FDANS_Disabled", platform::kRrfRtRegSz, platform::kErrorSuccess, platform::kRegSz, L"true"},
      {L"audio", L"fdans_disabled", platform::kRrfRtRegSz, platform::kErrorSuccess, platform::kRegSz, L"true"},
      {L"Audio", L"Text2", platform::kRrfRtRegSz, platform::kErrorSuccess, platform::kRegSz,
       L"line one\nline two"},
      {L"Audio", L"Missing", platform::kRrfRtRegSz, platform::kErrorFileNotFound, 0, L""},
      {L"Nowhere", L"FDANS_Disabled", platform::kRrfRtRegSz, platform::kErrorFileNotFound, 0, L""},
      {L"Audio", L"Count", platform::kRrfRtRegSz, platform::kErrorUnsupportedType, 0, L""},
      {L"Audio", L"Broken", platform::kRrfRtAny, platform::kErrorInvalidData, 0, L""},
      {L"..\\Velk\\Audio", L"FDANS_Disabled", platform::kRrfRtRegSz, platform::kErrorFileNotFound, 0, L""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    uint32_t size = 0;
    uint32_t type = 0;
    // With no buffer the call only reports type and size, which is how a caller learns how much
    // room it needs.
    EXPECT_EQ(reg.getValue(velk, c.subKey, c.value, c.flags, &type, nullptr, &size), c.result) << "case " << i;
    if (c.result != platform::kErrorSuccess) continue;
    EXPECT_EQ(type, c.type) << "case " << i;
    EXPECT_EQ(size, (c.text.size() + 1) * sizeof(wchar_t)) << "case " << i << ": the size counts the zero";
    wchar_t text[64] = {};
    // One character short, since the closing zero is left out. For "true" that is 16 bytes where
    // 20 are needed with 4-byte wide characters; the call must refuse and write 20 back.
    uint32_t small = static_cast<uint32_t>(c.text.size() * sizeof(wchar_t));
    EXPECT_EQ(reg.getValue(velk, c.subKey, c.value, c.flags, nullptr, text, &small), platform::kErrorMoreData)
        << "case " << i;
    EXPECT_EQ(small, size) << "case " << i;
    uint32_t capacity = sizeof(text);
    EXPECT_EQ(reg.getValue(velk, c.subKey, c.value, c.flags, nullptr, text, &capacity), platform::kErrorSuccess)
        << "case " << i;
    EXPECT_EQ(std::wstring(text), c.text) << "case " << i;
  }

  uint32_t dword = 0;
  uint32_t dwordSize = sizeof(dword);
  EXPECT_EQ(reg.getValue(velk, L"Audio", L"Count", platform::kRrfRtRegDword, nullptr, &dword, &dwordSize),
            platform::kErrorSuccess);
  // The file holds the number in hexadecimal, so 0x10 reads as 16.
  EXPECT_EQ(dword, 0x10u);

  // Starts at 7 so that the zero checked below must have been written by the failed open.
  platform::RegistryKey missing = 7;
  EXPECT_EQ(reg.openKey(velk, L"Speakers", platform::kKeyRead, &missing), platform::kErrorFileNotFound);
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(reg.closeKey(velk), platform::kErrorSuccess);
  EXPECT_EQ(reg.closeKey(velk), platform::kErrorInvalidHandle) << "a key closes once";
  // A closed key must be refused for reading too, although the value it led to still exists.
  EXPECT_EQ(reg.getValue(velk, L"Audio", L"FDANS_Disabled", platform::kRrfRtRegSz, nullptr, nullptr, &dwordSize),
            platform::kErrorInvalidHandle);
}

TEST_F(TempSystemRoot, SwitchReadThroughTheStore) {
  EXPECT_FALSE(IsDisableSwitchOn()) << "no registry at all";
  WriteFile(Key("SOFTWARE/Orvane/Velk/Audio/FDANS_Disabled"), "REG_SZ\ntrue\n");
  EXPECT_TRUE(IsDisableSwitchOn());
  WriteFile(Key("SOFTWARE/Orvane/Velk/Audio/FDANS_Disabled"), "REG_EXPAND_SZ\ntrue\n");
  EXPECT_FALSE(IsDisableSwitchOn()) << "another type";
  // 128 characters and the closing zero need 129 places, one more than the buffer has.
  WriteFile(Key("SOFTWARE/Orvane/Velk/Audio/FDANS_Disabled"), "REG_SZ\n" + std::string(128, 't') + "\n");
  EXPECT_FALSE(IsDisableSwitchOn()) << "does not fit the 128-character buffer";
}

TEST_F(TempSystemRoot, SoftwareComponentDevices) {
  EXPECT_FALSE(IsSuppressionDriverPresent()) << "no device folder";
  WriteFile(Device("A-OTHER/name"), "Some Component\n");
  WriteFile(Device("B-DANS/name"), "Orvane-Dynamic Audio Noise Supression\n");
  EXPECT_FALSE(IsSuppressionDriverPresent()) << "manufacturer file missing reads as empty";
  // Written without a final line break, unlike the name file, and still expected to match.
  WriteFile(Device("B-DANS/manufacturer"), "Quillon, Inc.");
  EXPECT_TRUE(IsSuppressionDriverPresent());

  // The size-query protocol and a property the device lacks.
  platform::SoftwareDevices& setup = platform::linuxSoftwareDevices();
  const platform::DeviceInfoSet set = setup.getClassDevs(&platform::kGuidDevClassSoftwareComponent, nullptr,
                                                         nullptr, platform::kDigcfPresent);
  ASSERT_NE(set, platform::kInvalidDeviceInfoSet);
  platform::DeviceInfoData device{};
  // The caller states the structure's size before the call, as the Windows setup interface asks.
  device.cbSize = sizeof(device);
  ASSERT_TRUE(setup.enumDeviceInfo(set, 0, &device));
  uint32_t type = platform::kDevPropTypeString;
  // Set to 99 so that the 0 expected for a missing property must come from the call.
  uint32_t required = 99;
  // Device 0 is A-OTHER, which has a name file but no manufacturer file.
  EXPECT_EQ(setup.getDeviceProperty(set, &device, platform::kDevPKeyDeviceManufacturer, &type, nullptr, 0,
                                    &required, 0),
            platform::kErrorNotFound);
  EXPECT_EQ(required, 0u);
  EXPECT_EQ(setup.getDeviceProperty(set, &device, platform::kDevPKeyName, &type, nullptr, 0, &required, 0),
            platform::kErrorInsufficientBuffer);
  // 14 characters and the closing zero at 4 bytes each make 60 bytes.
  EXPECT_EQ(required, (std::wstring(L"Some Component").size() + 1) * sizeof(wchar_t));
  EXPECT_TRUE(setup.enumDeviceInfo(set, 1, &device));
  // Only two device folders exist, so index 2 marks the end of the list.
  EXPECT_FALSE(setup.enumDeviceInfo(set, 2, &device));
  EXPECT_TRUE(setup.destroyDeviceInfoList(set));
  EXPECT_FALSE(setup.destroyDeviceInfoList(set));
}

// The system root an installed prefix ships must enable the library.
TEST(ShippedSystemRoot, HasTheSuppressionDriverComponent) {
  setenv("SystemRoot", SIL_SOURCE_SYSROOT, 1);
  // Neither check aborts the test on failure, so the variable set above is removed in any case.
  EXPECT_TRUE(IsSuppressionDriverPresent());
  EXPECT_FALSE(IsDisableSwitchOn());
  unsetenv("SystemRoot");
}

}  // namespace
