/*
 * Keeps an in-memory registry and answers open, read and close calls from it. Setup methods fill a
 * set of key paths and a map of value bytes, both indexed by lower-cased text, so lookups ignore
 * case. openKey turns a parent handle and subkey into a path and hands out a number for it;
 * getValue resolves that number back to the path and passes the stored bytes to CopyRegistryValue.
 * Errors planned through failOpen and failGetValue are returned before the key or value is looked
 * up.
 */
#include "platform/sim/RegistryWorld.h"

#include <cwctype>

#include "platform/RegistryValueCopy.h"

namespace platform {
namespace sim {
namespace {

const std::map<RegistryKey, std::wstring>& Roots() {
  static const std::map<RegistryKey, std::wstring> roots = {
      {0x80000000u, L"HKEY_CLASSES_ROOT"},
      {0x80000001u, L"HKEY_CURRENT_USER"},
      {kHkeyLocalMachine, L"HKEY_LOCAL_MACHINE"},
      {0x80000003u, L"HKEY_USERS"},
  };
  return roots;
}

// A null or empty subkey names the parent itself. One trailing backslash is dropped, so
// "Software\" and "Software" give the same path.
std::wstring Join(const std::wstring& parent, const wchar_t* subKey) {
  std::wstring path = parent;
  if (subKey != nullptr && *subKey != L'\0') {
    std::wstring sub = subKey;
    if (!sub.empty() && sub.back() == L'\\') sub.pop_back();
    path += L"\\" + sub;
  }
  return path;
}

}  // namespace

std::wstring RegistryWorld::Fold(const std::wstring& path) {
  std::wstring folded = path;
  for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return folded;
}

void RegistryWorld::createKey(const std::wstring& path) {
  const std::wstring folded = Fold(path);
  // Inserts each ancestor first: "a\b\c" adds "a", then "a\b", and the line after the loop adds
  // the full path. Without this, opening a parent of a created key would report it missing.
  for (size_t pos = folded.find(L'\\'); pos != std::wstring::npos; pos = folded.find(L'\\', pos + 1)) {
    keys_.insert(folded.substr(0, pos));
  }
  keys_.insert(folded);
}

void RegistryWorld::removeKey(const std::wstring& path) {
  const std::wstring folded = Fold(path);
  for (auto it = keys_.begin(); it != keys_.end();) {
    // The backslash in the prefix keeps siblings: removing "a\foo" takes "a\foo\x" but leaves
    // "a\foobar". Open handles stay, and reads through them then return kErrorFileNotFound.
    if (*it == folded || it->compare(0, folded.size() + 1, folded + L"\\") == 0) {
      values_.erase(*it);
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
}

void RegistryWorld::setString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& text,
                              uint32_t type) {
  createKey(keyPath);
  std::wstring data = text;
  // The terminator is part of the stored data, so "ab" occupies three wchar_t.
  data.push_back(L'\0');
  const auto* begin = reinterpret_cast<const uint8_t*>(data.data());
  values_[Fold(keyPath)][Fold(name)] = {type, std::vector<uint8_t>(begin, begin + data.size() * sizeof(wchar_t))};
}

void RegistryWorld::setDword(const std::wstring& keyPath, const std::wstring& name, uint32_t value) {
  createKey(keyPath);
  const auto* begin = reinterpret_cast<const uint8_t*>(&value);
  values_[Fold(keyPath)][Fold(name)] = {kRegDword, std::vector<uint8_t>(begin, begin + sizeof(value))};
}

void RegistryWorld::failOpen(const std::wstring& path, int32_t error) {
  if (error == kErrorSuccess) {
    openFailures_.erase(Fold(path));
  } else {
    openFailures_[Fold(path)] = error;
  }
}

void RegistryWorld::failGetValue(const std::wstring& keyPath, const std::wstring& name, int32_t error) {
  const auto id = std::make_pair(Fold(keyPath), Fold(name));
  if (error == kErrorSuccess) {
    valueFailures_.erase(id);
  } else {
    valueFailures_[id] = error;
  }
}

bool RegistryWorld::PathOf(RegistryKey key, std::wstring* path) const {
  const auto root = Roots().find(key);
  if (root != Roots().end()) {
    *path = root->second;
    return true;
  }
  const auto it = open_.find(key);
  if (it == open_.end()) return false;
  *path = it->second;
  return true;
}

int32_t RegistryWorld::openKey(RegistryKey parent, const wchar_t* subKey, uint32_t, RegistryKey* key) {
  if (key == nullptr) return kErrorInvalidParameter;
  *key = 0;
  std::wstring path;
  if (!PathOf(parent, &path)) return kErrorInvalidHandle;
  path = Join(path, subKey);
  // Recorded before the outcome is known, so failed attempts appear in the list too.
  openedPaths_.push_back(path);
  const auto failure = openFailures_.find(Fold(path));
  if (failure != openFailures_.end()) return failure->second;
  // A predefined root opens without a subkey even if no key was created under it. Any other handle
  // is checked again, since its key may have been removed.
  if (Roots().count(parent) == 0 || (subKey != nullptr && *subKey != L'\0')) {
    if (keys_.count(Fold(path)) == 0) return kErrorFileNotFound;
  }
  *key = nextHandle_++;
  open_[*key] = path;
  return kErrorSuccess;
}

int32_t RegistryWorld::getValue(RegistryKey key, const wchar_t* subKey, const wchar_t* value, uint32_t flags,
                                uint32_t* type, void* data, uint32_t* size) {
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  std::wstring path;
  if (!PathOf(key, &path)) return kErrorInvalidHandle;
  path = Fold(Join(path, subKey));
  const std::wstring name = Fold(value != nullptr ? value : L"");
  const auto failure = valueFailures_.find({path, name});
  if (failure != valueFailures_.end()) return failure->second;
  if (keys_.count(path) == 0) return kErrorFileNotFound;
  const auto values = values_.find(path);
  if (values == values_.end()) return kErrorFileNotFound;
  const auto it = values->second.find(name);
  if (it == values->second.end()) return kErrorFileNotFound;
  return CopyRegistryValue(it->second.type, it->second.bytes, flags, type, data, size);
}

int32_t RegistryWorld::closeKey(RegistryKey key) {
  if (Roots().count(key) != 0) return kErrorSuccess;
  return open_.erase(key) != 0 ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace sim
}  // namespace platform
