/*
 * Loads shared libraries under their Windows names with dlopen. A name is first mapped to its
 * Linux spelling, then the search flags choose between the library's own folder with the dynamic
 * linker's search, and System32 under the system root. A file name containing a slash skips those
 * folders and is opened as given.
 */
#include "platform/Loader.h"

#include <dlfcn.h>

#include <cwchar>

#include "MachineStore.h"
#include "ModuleFile.h"
#include "platform/WideText.h"

namespace platform {
namespace {

// RTLD_NOW makes a library with unresolved functions fail here rather than at its first call;
// RTLD_LOCAL keeps its symbols from resolving those of libraries loaded later.
Module Open(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

Module SearchDefaultDirs(const std::string& file) {
  if (file.find('/') != std::string::npos) return Open(file);
  // The folder of libSILonnxLib.so (or of a program linking its objects).
  const std::string own = FolderOf(OwnModuleFile());
  if (!own.empty()) {
    // The folder is joined without a separator, so it has to end in a slash.
    if (Module m = Open(own + file)) return m;
  }
  return Open(file);
}

Module SearchSystem32(const std::string& file) {
  if (file.find('/') != std::string::npos) return Open(file);
  const std::string root = machine_store::SystemRoot();
  if (root.empty()) return nullptr;
  return Open(root + "/System32/" + file);
}

class LinuxLoader final : public Loader {
 public:
  Module loadLibraryEx(const wchar_t* name, uint32_t flags) override {
    if (name == nullptr) return nullptr;
    const std::string file = MapLibraryName(name);
    // Any default-directory bit other than System32 starts here; a miss goes on to System32 only
    // when that bit is set too.
    if (flags & (kLoadSearchDefaultDirs & ~kLoadSearchSystem32)) {
      if (Module m = SearchDefaultDirs(file)) return m;
    }
    if (flags & kLoadSearchSystem32) return SearchSystem32(file);
    if (flags == 0) return SearchDefaultDirs(file);
    return nullptr;
  }
  Module loadLibrary(const wchar_t* name) override {
    return name == nullptr ? nullptr : SearchDefaultDirs(MapLibraryName(name));
  }
  void* getProcAddress(Module module, const char* name) override {
    return module == nullptr || name == nullptr ? nullptr : dlsym(module, name);
  }
  bool freeLibrary(Module module) override { return module != nullptr && dlclose(module) == 0; }
};

Loader* g_installed = nullptr;

}  // namespace

std::string MapLibraryName(const wchar_t* dllName) {
  std::wstring name = dllName;
  const std::wstring ext = L".dll";
  // "foo.dll" becomes "libfoo.so". The match is case-sensitive, and a bare ".dll" or a name
  // without the ending is only narrowed.
  if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
    const std::wstring stem = name.substr(0, name.size() - ext.size());
    if (stem == L"onnxruntime") return "libonnxruntime.so.1";
    return "lib" + NarrowUtf8(stem) + ".so";
  }
  return NarrowUtf8(name);
}

Loader& linuxLoader() {
  // Never destroyed: the library's own static objects use it while the process ends.
  static LinuxLoader& instance = *new LinuxLoader();
  return instance;
}

Loader& loader() { return g_installed != nullptr ? *g_installed : linuxLoader(); }
void installLoader(Loader* backend) { g_installed = backend; }

}  // namespace platform
