// A simulated registry for platform::installRegistry(&world). Keys are named
// by their full path from the root ("HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane"),
// matched case-insensitively; setting a value creates its key and every key
// above it. Values answer with RegGetValueW's rules (platform/RegistryValueCopy.h).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace platform {
namespace sim {

class RegistryWorld final : public Registry {
 public:
  void createKey(const std::wstring& path);
  void removeKey(const std::wstring& path);  // the key and everything below it
  void setString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& text,
                 uint32_t type = kRegSz);
  void setDword(const std::wstring& keyPath, const std::wstring& name, uint32_t value);
  // Injected failures (kErrorSuccess clears them): opening the key at path,
  // reading a value of the key at path.
  void failOpen(const std::wstring& path, int32_t error);
  void failGetValue(const std::wstring& keyPath, const std::wstring& name, int32_t error);

  // Keys opened and not yet closed.
  size_t openKeys() const { return open_.size(); }
  // Every path opened, in order, as given (case kept).
  const std::vector<std::wstring>& openedPaths() const { return openedPaths_; }

  int32_t openKey(RegistryKey parent, const wchar_t* subKey, uint32_t access, RegistryKey* key) override;
  int32_t getValue(RegistryKey key, const wchar_t* subKey, const wchar_t* value, uint32_t flags, uint32_t* type,
                   void* data, uint32_t* size) override;
  int32_t closeKey(RegistryKey key) override;

 private:
  struct Value {
    uint32_t type;
    std::vector<uint8_t> bytes;
  };
  bool PathOf(RegistryKey key, std::wstring* path) const;
  static std::wstring Fold(const std::wstring& path);

  std::set<std::wstring> keys_;                           // folded paths
  std::map<std::wstring, std::map<std::wstring, Value>> values_;  // folded key -> folded name
  std::map<std::wstring, int32_t> openFailures_;
  std::map<std::pair<std::wstring, std::wstring>, int32_t> valueFailures_;
  std::map<RegistryKey, std::wstring> open_;
  std::vector<std::wstring> openedPaths_;
  RegistryKey nextHandle_ = 0x1000;
};

}  // namespace sim
}  // namespace platform
