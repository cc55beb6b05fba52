// Results of the audio platform calls, in the HRESULT convention of the
// interfaces they stand for: negative (sign bit set) is a failure, 0 and other
// non-negative values are successes. Callers judge results by the sign only;
// the named codes let backends and tests say which failure happened. The
// codes shared with the other platform areas come from platform/HResult.h.
#pragma once

#include <cstdint>

#include "platform/HResult.h"

namespace platform {

using AudioResult = HResult;

constexpr bool AudioSucceeded(AudioResult r) { return Succeeded(r); }
constexpr bool AudioFailed(AudioResult r) { return Failed(r); }

constexpr AudioResult kAudioOk = kSOk;
constexpr AudioResult kAudioFail = kEFail;              // unspecified failure
constexpr AudioResult kAudioPointer = kEPointer;        // a required out pointer is null
constexpr AudioResult kAudioInvalidArg = kEInvalidArg;  // bad flow, role, state mask or index
constexpr AudioResult kAudioOutOfMemory = kEOutOfMemory;
constexpr AudioResult kAudioNotFound = kENotFound;        // no such endpoint (no default endpoint of a flow)
constexpr AudioResult kAudioNoInterface = kENoInterface;  // the enumerator cannot be created
// E_ACCESSDENIED: a property store asked for writing.
constexpr AudioResult kAudioAccessDenied = static_cast<AudioResult>(0x80070005u);
// AUDCLNT_E_SERVICE_NOT_RUNNING: the audio server cannot be reached (none
// running, or no answer within the connection timeout).
constexpr AudioResult kAudioServiceNotRunning = static_cast<AudioResult>(0x88890010u);
// AUDCLNT_E_DEVICE_IN_USE: another process holds the device.
constexpr AudioResult kAudioDeviceInUse = static_cast<AudioResult>(0x8889000Au);

}  // namespace platform
