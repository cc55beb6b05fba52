// RegGetValueW's rules for handing a stored value to the caller, shared by the
// registry backends that keep values themselves (Linux store, simulation).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Registry.h"

namespace platform {

// The RRF_RT_* bit that admits a value of this type; 0 for types no
// restriction names.
inline uint32_t RestrictionBitOf(uint32_t type) {
  switch (type) {
    case kRegNone: return kRrfRtRegNone;
    case kRegSz: return kRrfRtRegSz;
    case kRegExpandSz: return kRrfRtRegExpandSz;
    case kRegBinary: return kRrfRtRegBinary;
    case kRegDword: return kRrfRtRegDword;
    case kRegMultiSz: return kRrfRtRegMultiSz;
    case kRegQword: return kRrfRtRegQword;
    default: return 0;
  }
}

inline bool IsStringType(uint32_t type) { return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz; }

// bytes: the stored data (for string types wchar_t units, terminated or not).
inline int32_t CopyRegistryValue(uint32_t storedType, std::vector<uint8_t> bytes, uint32_t flags, uint32_t* type,
                                 void* data, uint32_t* size) {
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  const uint32_t bit = RestrictionBitOf(storedType);
  if ((flags & kRrfRtAny) != kRrfRtAny && (bit == 0 || (flags & bit) == 0)) return kErrorUnsupportedType;
  if (IsStringType(storedType)) {
    // A string read back always ends with a zero character (two for a list).
    const size_t unit = sizeof(wchar_t);
    bytes.resize(bytes.size() / unit * unit);
    const wchar_t zero = L'\0';
    auto endsWithZero = [&]() {
      return bytes.size() >= unit && std::memcmp(bytes.data() + bytes.size() - unit, &zero, unit) == 0;
    };
    if (!endsWithZero()) bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&zero),
                                      reinterpret_cast<const uint8_t*>(&zero) + unit);
    if (storedType == kRegMultiSz && (bytes.size() < 2 * unit ||
                                      std::memcmp(bytes.data() + bytes.size() - 2 * unit, &zero, unit) != 0)) {
      bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&zero),
                   reinterpret_cast<const uint8_t*>(&zero) + unit);
    }
  }
  if (type != nullptr) *type = storedType;
  const uint32_t needed = static_cast<uint32_t>(bytes.size());
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return kErrorSuccess;
  }
  if (*size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  if (needed > 0) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return kErrorSuccess;
}

}  // namespace platform
