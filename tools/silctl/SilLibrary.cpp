/*
 * Binds the library at run time: dlopen loads it, then dlsym fills the function pointers of the
 * struct one by one. Callers need a true result from Load before they call through the pointers.
 */
#include "SilLibrary.h"

#include <dlfcn.h>

namespace {

template <typename Fn>
bool Take(void* module, const char* name, Fn* fn, std::string* error) {
  *fn = reinterpret_cast<Fn>(dlsym(module, name));
  if (*fn == nullptr) *error = std::string(kSilLibraryName) + " has no entry point " + name;
  return *fn != nullptr;
}

}  // namespace

bool SilLibrary::Load(std::string* error) {
  // Kept loaded for the life of the process, as the panel does.
  void* module = dlopen(kSilLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    *error = std::string("cannot load ") + kSilLibraryName + ": " + (why != nullptr ? why : "unknown error");
    return false;
  }
  // The chain stops at the first missing name, so *error names that one and the pointers after it
  // stay null.
  return Take(module, "GetAudioInputDevices", &GetAudioInputDevices, error) &&
         Take(module, "GetAudioOutputDevices", &GetAudioOutputDevices, error) &&
         Take(module, "GetProcessingLocationDevices", &GetProcessingLocationDevices, error) &&
         Take(module, "checkIfSILshouldBeDisabled", &checkIfSILshouldBeDisabled, error);
}
