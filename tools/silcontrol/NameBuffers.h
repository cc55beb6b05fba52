// Caller buffers for the library's list calls: n names of SIL_NAME_CHARS wide
// characters each, and the array of pointers the calls take.
#pragma once

#include <cstddef>
#include <vector>

#include "SILonnxLib.h"

struct NameBuffers {
  explicit NameBuffers(size_t n) : store(n * SIL_NAME_CHARS, L'\0') {
    for (size_t i = 0; i < n; ++i) pointers.push_back(&store[i * SIL_NAME_CHARS]);
  }
  std::vector<wchar_t> store;
  std::vector<wchar_t*> pointers;
};
