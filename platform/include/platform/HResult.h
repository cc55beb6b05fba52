// COM-style result codes of the platform calls that the library judges by
// their sign bit.
#pragma once

#include <cstdint>

namespace platform {

using HResult = int32_t;

constexpr HResult kSOk = 0;
constexpr HResult kSFalse = 1;
constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154u);  // REGDB_E_CLASSNOTREG
constexpr HResult kENotFound = static_cast<HResult>(0x80070490u);          // HRESULT of ERROR_NOT_FOUND
constexpr HResult kDxgiErrorNotFound = static_cast<HResult>(0x887A0002u);
constexpr HResult kDxgiErrorUnsupported = static_cast<HResult>(0x887A0004u);

constexpr bool Succeeded(HResult hr) { return hr >= 0; }
constexpr bool Failed(HResult hr) { return hr < 0; }

}  // namespace platform
