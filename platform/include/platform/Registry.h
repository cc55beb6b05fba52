// The machine's registry: opening keys and reading values, with the Win32
// semantics and error codes of RegOpenKeyExW, RegGetValueW and RegCloseKey.
//
// Linux backend: a file-backed store under "<system root>/registry/". A key is
// a folder ("HKEY_LOCAL_MACHINE/SOFTWARE/Orvane/Velk/Audio"); a value is a
// file in its key's folder named after the value, whose first line is the
// type name ("REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD",
// "REG_QWORD", "REG_BINARY", "REG_NONE") and whose remaining text is the data:
// UTF-8 text for the string types (one string per line for REG_MULTI_SZ), a
// decimal or 0x-hexadecimal number for REG_DWORD and REG_QWORD, hexadecimal
// bytes for REG_BINARY; one final line end is not part of the data. Key and
// value names match case-insensitively (ASCII), as on Windows. The unnamed
// default value of a key is not kept (reads as missing). The store is
// read-only through this interface: write access is refused.
#pragma once

#include <cstdint>

namespace platform {

// An open key (HKEY). The predefined roots are fixed values, as on Windows.
using RegistryKey = uintptr_t;
constexpr RegistryKey kHkeyLocalMachine = 0x80000002u;

// Win32 error codes the registry calls answer.
constexpr int32_t kErrorSuccess = 0;
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorAccessDenied = 5;
constexpr int32_t kErrorInvalidHandle = 6;
constexpr int32_t kErrorInvalidData = 13;
constexpr int32_t kErrorInvalidParameter = 87;
constexpr int32_t kErrorMoreData = 234;
constexpr int32_t kErrorUnsupportedType = 1630;

constexpr uint32_t kKeyRead = 0x20019;

// Value types (REG_*).
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// RegGetValueW type restrictions (RRF_RT_*).
constexpr uint32_t kRrfRtRegNone = 0x01;
constexpr uint32_t kRrfRtRegSz = 0x02;
constexpr uint32_t kRrfRtRegExpandSz = 0x04;
constexpr uint32_t kRrfRtRegBinary = 0x08;
constexpr uint32_t kRrfRtRegDword = 0x10;
constexpr uint32_t kRrfRtRegMultiSz = 0x20;
constexpr uint32_t kRrfRtRegQword = 0x40;
constexpr uint32_t kRrfRtAny = 0xFFFF;

class Registry {
 public:
  virtual ~Registry() = default;
  // RegOpenKeyExW(parent, subKey, 0, access, key): kErrorSuccess and a key
  // the caller closes, kErrorFileNotFound for a missing key,
  // kErrorInvalidHandle for a parent that is not open, kErrorAccessDenied for
  // access the store does not grant. *key is 0 on failure.
  virtual int32_t openKey(RegistryKey parent, const wchar_t* subKey, uint32_t access, RegistryKey* key) = 0;
  // RegGetValueW(key, subKey or null, value, flags, type, data, size), sizes
  // in bytes. With data null and size given: kErrorSuccess and the size
  // needed. With data: kErrorSuccess and the size written, or kErrorMoreData
  // and the size needed when *size is too small. Strings always come back
  // zero-terminated (counted in the size). kErrorFileNotFound for a missing
  // key or value, kErrorUnsupportedType for a value whose type flags exclude.
  virtual int32_t getValue(RegistryKey key, const wchar_t* subKey, const wchar_t* value, uint32_t flags,
                           uint32_t* type, void* data, uint32_t* size) = 0;
  // RegCloseKey. Closing a predefined root succeeds and does nothing.
  virtual int32_t closeKey(RegistryKey key) = 0;
};

Registry& registry();
void installRegistry(Registry* backend);  // nullptr restores the Linux backend
Registry& linuxRegistry();

}  // namespace platform
