// The loading rule for the math library and the media runtime: the default
// directories first, then System32 alone.
#pragma once

#include "platform/Loader.h"

namespace zel {

platform::Module zel_load_library(const wchar_t* name);

}  // namespace zel
