// The noise suppression library as the control panel sees it: loaded by name
// with the dynamic linker (the tool's RPATH finds it) and reached through its
// exported functions only.
#pragma once

#include <string>

struct SilLibrary {
  using CountNamesIds = int (*)(int*, wchar_t**, wchar_t**, wchar_t*);
  using ProcessingDevices = int (*)(int*, wchar_t**, int*, wchar_t**);
  using Decision = bool (*)();

  CountNamesIds GetAudioInputDevices = nullptr;
  CountNamesIds GetAudioOutputDevices = nullptr;
  ProcessingDevices GetProcessingLocationDevices = nullptr;
  Decision checkIfSILshouldBeDisabled = nullptr;

  // Loads the library and takes every entry point above; false with a
  // message in *error when either fails.
  bool Load(std::string* error);
};

constexpr char kSilLibraryName[] = "libSILonnxLib.so";
