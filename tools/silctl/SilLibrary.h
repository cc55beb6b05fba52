// The noise suppression library as the control panel sees it: loaded by name
// with the dynamic linker (the tool's RPATH finds it) and reached through its
// exported functions only.
#pragma once

#include <string>

#include "SILonnxLib.h"

// Entry points typed by the library's own declarations.
struct SilLibrary {
  decltype(&::GetAudioInputDevices) GetAudioInputDevices = nullptr;
  decltype(&::GetAudioOutputDevices) GetAudioOutputDevices = nullptr;
  decltype(&::GetProcessingLocationDevices) GetProcessingLocationDevices = nullptr;
  decltype(&::checkIfSILshouldBeDisabled) checkIfSILshouldBeDisabled = nullptr;

  // The file the library was loaded from (absolute, links resolved).
  std::string file;

  // Loads the library and takes every entry point above; false with a
  // message in *error when either fails.
  bool Load(std::string* error);
};

constexpr char kSilLibraryName[] = "libSILonnxLib.so";
