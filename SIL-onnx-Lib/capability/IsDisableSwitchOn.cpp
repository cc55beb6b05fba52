#include "capability/IsDisableSwitchOn.h"

#include <cstdint>
#include <cwchar>

#include "platform/Registry.h"

namespace {

// Opened one level at a time, so the first missing level ends the test.
constexpr const wchar_t* kSwitchKeyPath[] = {L"SOFTWARE", L"Orvane", L"Velk"};
constexpr wchar_t kSwitchSubKey[] = L"Audio";
constexpr wchar_t kSwitchValue[] = L"FDANS_Disabled";
constexpr wchar_t kSwitchOn[] = L"true";
constexpr size_t kSwitchChars = 128;

}  // namespace

bool IsDisableSwitchOn() {
  platform::Registry& reg = platform::registry();
  platform::RegistryKey opened[3] = {};
  size_t openCount = 0;
  platform::RegistryKey parent = platform::kHkeyLocalMachine;
  for (const wchar_t* name : kSwitchKeyPath) {
    if (reg.openKey(parent, name, platform::kKeyRead, &opened[openCount]) != platform::kErrorSuccess) break;
    parent = opened[openCount++];
  }

  bool on = false;
  if (openCount == 3) {
    uint32_t size = 0;
    if (reg.getValue(parent, kSwitchSubKey, kSwitchValue, platform::kRrfRtRegSz, nullptr, nullptr, &size) ==
        platform::kErrorSuccess) {
      wchar_t text[kSwitchChars] = {};
      size = sizeof(text);
      // A value that does not fit the buffer fails to read: off.
      if (reg.getValue(parent, kSwitchSubKey, kSwitchValue, platform::kRrfRtRegSz, nullptr, text, &size) ==
          platform::kErrorSuccess) {
        on = std::wcsncmp(text, kSwitchOn, kSwitchChars) == 0;
      }
    }
  }
  while (openCount > 0) reg.closeKey(opened[--openCount]);
  return on;
}
