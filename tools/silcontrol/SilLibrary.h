// The noise suppression library as the control panels (silctl, silpanel) see
// it: loaded by name with the dynamic linker (the tool's RPATH finds it) and
// reached through its exported functions only.
#pragma once

#include <string>

#include "SILonnxLib.h"

// The exports the panels call, each taken by its plain name.
#define SIL_ENTRY_POINTS(X)                  \
  X(GetAudioInputDevices)                    \
  X(GetAudioOutputDevices)                   \
  X(checkIfSILshouldBeDisabled)              \
  X(StartAudioNoiseSupressionProcess)        \
  X(KillAudioNoiseSupressionProcess)         \
  X(StartAudioNoiseSupression)               \
  X(StopAudioNoiseSupression)                \
  X(SetAudioNoiseSupressionState)            \
  X(GetAudioNoiseSupressionState)            \
  X(UseDefaultAudioInputDevice)              \
  X(UseDefaultAudioOutputDevice)             \
  X(GetAECstate)                             \
  X(SetAECstate)                             \
  X(GetAnsStrength)                          \
  X(SetAnsStrength)                          \
  X(GetSamplingRate)                         \
  X(SetSamplingRate)                         \
  X(RecordAudioSample)                       \
  X(CancelRecording)                         \
  X(ReplayAudioSample)                       \
  X(PauseReplay)                             \
  X(GetAudioSampleProps)                     \
  X(GetProcessingLocationDevices)            \
  X(SetAudioNoiseSupressionProcessingDevice) \
  X(GetAudioNoiseSupressionProcessingDevice)

// Exports of newer libraries: null when the loaded one lacks them, and the
// panels then leave out what they report.
#define SIL_OPTIONAL_ENTRY_POINTS(X) \
  X(GetLowLatencyPacing)             \
  X(GetAudioPathLatency)             \
  X(GetVirtualDeviceOwner)

// Entry points typed by the library's own declarations.
struct SilLibrary {
#define SIL_DECLARE_ENTRY_POINT(name) decltype(&::name) name = nullptr;
  SIL_ENTRY_POINTS(SIL_DECLARE_ENTRY_POINT)
  SIL_OPTIONAL_ENTRY_POINTS(SIL_DECLARE_ENTRY_POINT)
#undef SIL_DECLARE_ENTRY_POINT

  // The file the library was loaded from (absolute, links resolved).
  std::string file;

  // Loads the library and takes every entry point above (the optional ones
  // when present); false with a message in *error when the library or a
  // required entry point is missing.
  bool Load(std::string* error);
};

constexpr char kSilLibraryName[] = "libSILonnxLib.so";
