// The file a loaded module (a shared object or the program itself) was loaded
// from, as an absolute path with symbolic links resolved: the library's own
// folder is where it finds the components it loads and its system root.
#pragma once

#include <string>

namespace platform {

// The module that holds address; empty when it cannot be told.
std::string ModuleFileOf(const void* address);

// The module that holds this code: libSILonnxLib.so, or a program that links
// the library's objects (the offline tool, the tests). Resolved when the
// module is loaded, so a relative load path still resolves after the host
// changes its current folder.
const std::string& OwnModuleFile();

// The folder of path with a trailing '/', or empty when path has none.
std::string FolderOf(const std::string& path);

}  // namespace platform
