// Results of the audio platform calls, in the HRESULT convention of the
// interfaces they stand for: negative (sign bit set) is a failure, 0 and other
// non-negative values are successes. Callers judge results by the sign only;
// the named codes let backends and tests say which failure happened.
#pragma once

#include <cstdint>

namespace platform {

using AudioResult = int32_t;

constexpr bool AudioSucceeded(AudioResult r) { return r >= 0; }
constexpr bool AudioFailed(AudioResult r) { return r < 0; }

constexpr AudioResult kAudioOk = 0;
// E_FAIL: unspecified failure.
constexpr AudioResult kAudioFail = static_cast<AudioResult>(0x80004005);
// E_POINTER: a required out pointer is null.
constexpr AudioResult kAudioPointer = static_cast<AudioResult>(0x80004003);
// E_INVALIDARG: bad flow, role, state mask or index.
constexpr AudioResult kAudioInvalidArg = static_cast<AudioResult>(0x80070057);
// E_OUTOFMEMORY.
constexpr AudioResult kAudioOutOfMemory = static_cast<AudioResult>(0x8007000E);
// E_ACCESSDENIED: a property store asked for writing.
constexpr AudioResult kAudioAccessDenied = static_cast<AudioResult>(0x80070005);
// E_NOTFOUND: no such endpoint (no default endpoint of a flow).
constexpr AudioResult kAudioNotFound = static_cast<AudioResult>(0x80070490);
// E_NOINTERFACE: the enumerator cannot be created.
constexpr AudioResult kAudioNoInterface = static_cast<AudioResult>(0x80004002);
// AUDCLNT_E_SERVICE_NOT_RUNNING: the audio server cannot be reached (none
// running, or no answer within the connection timeout).
constexpr AudioResult kAudioServiceNotRunning = static_cast<AudioResult>(0x88890010);

}  // namespace platform
