#include "SilLibrary.h"

#include <dlfcn.h>

#include "ModuleFile.h"

namespace {

template <typename Fn>
bool Take(void* module, const char* name, Fn* fn, std::string* error) {
  *fn = reinterpret_cast<Fn>(dlsym(module, name));
  if (*fn == nullptr) *error = std::string(kSilLibraryName) + " has no entry point " + name;
  return *fn != nullptr;
}

}  // namespace

bool SilLibrary::Load(std::string* error) {
  // By name, so the tool's RPATH decides. The same two folders are tried by
  // path when that fails: a dlopen interposed by a sanitizer runtime searches
  // with the runtime's RPATH instead of ours.
  void* module = dlopen(kSilLibraryName, RTLD_NOW | RTLD_LOCAL);
  std::string why;
  if (module == nullptr) {
    const char* first = dlerror();
    why = first != nullptr ? first : "unknown error";
    const std::string folder = platform::FolderOf(platform::OwnModuleFile());  // silctl's own
    for (const char* relative : {"", "../lib/"}) {
      if (module != nullptr || folder.empty()) break;
      module = dlopen((folder + relative + kSilLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  if (module == nullptr) {
    *error = std::string("cannot load ") + kSilLibraryName + ": " + why;
    return false;
  }
  // Kept loaded for the life of the process, as the panel does.
#define SIL_TAKE_ENTRY_POINT(name) &&Take(module, #name, &name, error)
  if (!(true SIL_ENTRY_POINTS(SIL_TAKE_ENTRY_POINT))) return false;
#undef SIL_TAKE_ENTRY_POINT
#define SIL_TAKE_OPTIONAL_ENTRY_POINT(name) name = reinterpret_cast<decltype(name)>(dlsym(module, #name));
  SIL_OPTIONAL_ENTRY_POINTS(SIL_TAKE_OPTIONAL_ENTRY_POINT)
#undef SIL_TAKE_OPTIONAL_ENTRY_POINT
  file = platform::ModuleFileOf(reinterpret_cast<const void*>(checkIfSILshouldBeDisabled));
  return true;
}
