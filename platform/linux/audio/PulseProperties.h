// The properties this library puts on the server objects it creates, so that
// it can recognise them later (in the endpoint lists, and after a crash).
#pragma once

namespace platform {

// The device's part in a virtual device: "speaker", "microphone" (the remap
// source) or "feed" (the null sink the library renders the microphone into).
constexpr const char* kPulseRoleProperty = "silonnxlib.role";
constexpr const char* kPulseRoleSpeaker = "speaker";
constexpr const char* kPulseRoleMicrophone = "microphone";
constexpr const char* kPulseRoleFeed = "feed";
// The process that created it: "<pid>.<start time>" (OwnerMarker.h).
constexpr const char* kPulseOwnerProperty = "silonnxlib.owner";
// The application name of this library's connection, by which the server's
// client records tell which of its clients are ours.
constexpr const char* kPulseApplicationName = "SILonnxLib";

}  // namespace platform
