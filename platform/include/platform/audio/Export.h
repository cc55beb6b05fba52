// The audio backend is one shared library (libsilaudio.so) that the library,
// the media runtime and the tools load together, so that a process holds one
// connection to the sound server. What it offers beyond the interfaces'
// virtual calls is marked for export here; everything else stays inside.
#pragma once

#if defined(_WIN32)
#define PLATFORM_AUDIO_API
#else
#define PLATFORM_AUDIO_API __attribute__((visibility("default")))
#endif
