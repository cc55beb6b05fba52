/*
 * Serves registry reads from a folder tree under the system root, where a key is a folder and a
 * value is a small text file. A key handle is either a predefined root or the address of an
 * OpenKey that holds the folder found for it. Both openKey and getValue turn the handle into a
 * folder and follow the subkey path down from there; getValue then parses the value file and
 * leaves the flags and the caller's buffer to CopyRegistryValue. The set of open keys, guarded by
 * one mutex, tells live handles from unknown ones. Requests for write access are refused.
 */
#include "platform/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "MachineStore.h"
#include "platform/RegistryValueCopy.h"
#include "platform/WideText.h"

namespace platform {
namespace {

namespace store = machine_store;

const std::map<RegistryKey, const char*>& PredefinedRoots() {
  static const std::map<RegistryKey, const char*> roots = {
      {0x80000000u, "HKEY_CLASSES_ROOT"},
      {0x80000001u, "HKEY_CURRENT_USER"},
      {kHkeyLocalMachine, "HKEY_LOCAL_MACHINE"},
      {0x80000003u, "HKEY_USERS"},
  };
  return roots;
}

// Access rights beyond reading (KEY_SET_VALUE, KEY_CREATE_SUB_KEY,
// KEY_CREATE_LINK, WRITE_DAC, WRITE_OWNER, DELETE).
constexpr uint32_t kWriteRights = 0x0002 | 0x0004 | 0x0020 | 0x00040000 | 0x00080000 | 0x00010000;

struct OpenKey {
  std::string folder;
};

// Copies the characters as they lie in memory and adds no terminator. A wchar_t has four bytes on
// Linux, so "ab" gives eight bytes.
std::vector<uint8_t> WideBytes(const std::wstring& text) {
  const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
  return std::vector<uint8_t>(begin, begin + text.size() * sizeof(wchar_t));
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  // strtoull would accept a minus sign and wrap "-1" to the largest value, so signs are refused
  // beforehand.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose: "16" and "0x10" both give 16, while "010" is octal and gives 8.
  // Text left after the number, or a value above max, fails the parse.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return false;
  *value = v;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
  // Holds the first digit of a pair, or -1 between pairs. "0A,ff" gives the bytes 10 and 255; "0
  // A" fails because a separator splits a pair, and "0AF" fails because a digit is left over.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
      if (high >= 0) return false;
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      bytes->push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return high < 0;
}

// A value file: its type name on the first line, its data after it.
bool ParseValueFile(const std::string& file, uint32_t* type, std::vector<uint8_t>* bytes) {
  const size_t lineEnd = file.find('\n');
  // Without a line end the whole file is the type name and the data is empty: valid for a string,
  // but not for a number.
  std::string typeName = file.substr(0, lineEnd);
  if (!typeName.empty() && typeName.back() == '\r') typeName.pop_back();
  const std::string data = store::WithoutFinalLineEnd(lineEnd == std::string::npos ? "" : file.substr(lineEnd + 1));
  uint64_t number = 0;
  if (typeName == "REG_SZ" || typeName == "REG_EXPAND_SZ") {
    *type = typeName == "REG_SZ" ? kRegSz : kRegExpandSz;
    *bytes = WideBytes(WidenUtf8(data));
    return true;
  }
  if (typeName == "REG_MULTI_SZ") {
    *type = kRegMultiSz;
    std::wstring list;
    size_t start = 0;
    // Each line becomes one string with its own terminator, and one more terminator closes the
    // list: the lines "a" and "b" give a, 0, b, 0, 0. Empty data gives the closing terminator
    // alone.
    while (start < data.size()) {
      size_t end = data.find('\n', start);
      if (end == std::string::npos) end = data.size();
      std::string line = data.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      list += WidenUtf8(line);
      list.push_back(L'\0');
      start = end + 1;
    }
    list.push_back(L'\0');
    *bytes = WideBytes(list);
    return true;
  }
  if (typeName == "REG_DWORD" || typeName == "REG_QWORD") {
    const bool dword = typeName == "REG_DWORD";
    if (!ParseNumber(data, dword ? 0xFFFFFFFFull : ~0ull, &number)) return false;
    *type = dword ? kRegDword : kRegQword;
    bytes->clear();
    // Lowest byte first, as Windows stores numbers: 0x12345678 becomes 78 56 34 12.
    for (size_t i = 0; i < (dword ? 4u : 8u); ++i) bytes->push_back(static_cast<uint8_t>(number >> (8 * i)));
    return true;
  }
  if (typeName == "REG_BINARY") {
    *type = kRegBinary;
    bytes->clear();
    return ParseHexBytes(data, bytes);
  }
  if (typeName == "REG_NONE") {
    *type = kRegNone;
    bytes->assign(data.begin(), data.end());
    return true;
  }
  return false;
}

class LinuxRegistry final : public Registry {
 public:
  // The handle is checked before the access rights, and the rights before the path, so a write
  // request is denied even for a key that does not exist. On failure the caller's key is left at
  // 0. Each successful open makes a new handle, to be given back through closeKey.
  int32_t openKey(RegistryKey parent, const wchar_t* subKey, uint32_t access, RegistryKey* key) override {
    if (key == nullptr) return kErrorInvalidParameter;
    *key = 0;
    std::string folder;
    if (!FolderOf(parent, &folder)) return kErrorInvalidHandle;
    if ((access & kWriteRights) != 0) return kErrorAccessDenied;
    const int32_t found = Descend(folder, subKey, &folder);
    if (found != kErrorSuccess) return found;
    auto* open = new OpenKey{folder};
    std::lock_guard<std::mutex> lock(mutex_);
    open_.insert(open);
    *key = reinterpret_cast<RegistryKey>(open);
    return kErrorSuccess;
  }

  int32_t getValue(RegistryKey key, const wchar_t* subKey, const wchar_t* value, uint32_t flags, uint32_t* type,
                   void* data, uint32_t* size) override {
    if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
    std::string folder;
    if (!FolderOf(key, &folder)) return kErrorInvalidHandle;
    const int32_t found = Descend(folder, subKey, &folder);
    if (found != kErrorSuccess) return found;
    // The unnamed default value is not kept by this store.
    if (value == nullptr || *value == L'\0') return kErrorFileNotFound;
    std::string path;
    // A value that is not there and one that is there but cannot be read or parsed give different
    // errors: not found here, invalid data below.
    if (!store::FindEntry(folder, NarrowUtf8(value), false, &path)) return kErrorFileNotFound;
    std::string file;
    uint32_t storedType = kRegNone;
    std::vector<uint8_t> bytes;
    if (!store::ReadSmallFile(path, &file) || !ParseValueFile(file, &storedType, &bytes)) return kErrorInvalidData;
    return CopyRegistryValue(storedType, std::move(bytes), flags, type, data, size);
  }

  int32_t closeKey(RegistryKey key) override {
    // Predefined roots are not allocated, so closing one succeeds and changes nothing.
    if (PredefinedRoots().count(key) != 0) return kErrorSuccess;
    std::lock_guard<std::mutex> lock(mutex_);
    auto* open = reinterpret_cast<OpenKey*>(key);
    // The pointer is deleted only if it was in the set, so an unknown handle is never
    // dereferenced.
    if (open_.erase(open) == 0) return kErrorInvalidHandle;
    delete open;
    return kErrorSuccess;
  }

 private:
  bool FolderOf(RegistryKey key, std::string* folder) {
    const auto root = PredefinedRoots().find(key);
    if (root != PredefinedRoots().end()) {
      // Without a system root even a predefined key has no folder, and the callers report an
      // invalid handle.
      const std::string systemRoot = store::SystemRoot();
      if (systemRoot.empty()) return false;
      *folder = systemRoot + "/registry/" + root->second;
      return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The cast pointer is just looked up until the set confirms it. The folder is copied under the
    // lock, since closeKey on another thread may delete the OpenKey right afterwards.
    auto* open = reinterpret_cast<OpenKey*>(key);
    if (open_.count(open) == 0) return false;
    *folder = open->folder;
    return true;
  }

  // Follows the backslash-separated path below folder.
  static int32_t Descend(const std::string& folder, const wchar_t* subKey, std::string* result) {
    // A copy, because callers pass the same string as folder and result; result changes only when
    // the whole path was found.
    std::string current = folder;
    const std::string path = subKey != nullptr ? NarrowUtf8(subKey) : std::string();
    if (!path.empty() && path[0] == '\\') return kErrorFileNotFound;
    size_t start = 0;
    // For "A\B\" start moves through 0, 2 and 4, which is the length, so the trailing backslash
    // adds no step. For "A\\B" the second name is empty and the path is not found. An empty path
    // yields the folder itself.
    while (start < path.size()) {
      size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      const std::string name = path.substr(start, end - start);
      // A trailing backslash is allowed, as in Win32; an empty name inside is not.
      if (name.empty() && end != path.size()) return kErrorFileNotFound;
      if (!name.empty() && !store::FindEntry(current, name, true, &current)) return kErrorFileNotFound;
      start = end + 1;
    }
    *result = current;
    return kErrorSuccess;
  }

  std::mutex mutex_;
  std::set<OpenKey*> open_;
};

// Null selects the built-in registry, so installing null goes back to it. The installed object is
// not owned here.
Registry* g_installed = nullptr;

}  // namespace

Registry& linuxRegistry() {
  // Never destroyed: the library's own static objects use it while the process ends.
  static LinuxRegistry& instance = *new LinuxRegistry();
  return instance;
}
Registry& registry() { return g_installed != nullptr ? *g_installed : linuxRegistry(); }
void installRegistry(Registry* backend) { g_installed = backend; }

}  // namespace platform
