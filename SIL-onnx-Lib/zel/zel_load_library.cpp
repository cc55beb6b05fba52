/*
 * Loads a library by name with two searches, the second only when the first gives null; null means
 * both failed.
 */
#include "zel/zel_load_library.h"

namespace zel {

platform::Module zel_load_library(const wchar_t* name) {
  platform::Loader& loader = platform::loader();
  if (platform::Module module = loader.loadLibraryEx(name, platform::kLoadSearchDefaultDirs)) return module;
  return loader.loadLibraryEx(name, platform::kLoadSearchSystem32);
}

}  // namespace zel
