// The virtual audio manager of the media runtime, as a C++ entry point.
// libzelrt64.so exports it as ZELCreateVirtualAudioManager; tests link the
// static library zelrt_virtual_audio and call it in-process, where the
// devices stand on whatever platform::audio() is installed.
#pragma once

#include <cstdint>

#include "zelrt/zelrt.h"

namespace zelrt {

// ZELCreateVirtualAudioManager (zelrt.h): 0 with *manager set;
// ZEL_ERROR_NULL_POINTER, ZEL_ERROR_VERSION, ZEL_ERROR_INVALID_ARGUMENT.
int32_t CreateVirtualAudioManager(uint64_t version, uint32_t reserved,
                                  zel::IZELVirtualAudioManager** manager);

}  // namespace zelrt
