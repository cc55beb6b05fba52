#include "ModuleFile.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>

#include <cstdlib>

namespace platform {

std::string ModuleFileOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  // The program has no name of its own in the link map; dladdr then gives its
  // argv[0], which may be a bare name found on PATH.
  const char* file =
      (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') ? map->l_name : "/proc/self/exe";
  char resolved[PATH_MAX];
  if (realpath(file, resolved) == nullptr) return {};
  return resolved;
}

const std::string& OwnModuleFile() {
  static const std::string file = ModuleFileOf(reinterpret_cast<const void*>(&OwnModuleFile));
  return file;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// Made at load time: a module opened by a relative path must be resolved
// before its host changes folder (the engine itself does, briefly).
[[maybe_unused]] const bool kResolvedAtLoad = !OwnModuleFile().empty();

}  // namespace

}  // namespace platform
