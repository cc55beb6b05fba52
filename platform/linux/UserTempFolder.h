// The user's own temporary folder, which nobody else can read or plant files
// in: $XDG_RUNTIME_DIR when it is the user's real folder of mode 0700; else
// the folder "silonnxlib-<uid>" under $TMPDIR (or /tmp), made 0700 when
// missing and used only when it is the user's real folder of mode 0700 (no
// symbolic link). A name taken by anything else is never used: the process
// then works in a fresh folder of its own beside it ("silonnxlib-<uid>.XXXXXX"),
// kept for the rest of its life. The same steps follow with /tmp when
// $TMPDIR gives none.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// The folder with a trailing '/', or empty when no folder can be had.
// xdgRuntimeDir and tmpDir are the variables' values (null or empty: unset).
std::string UserTempFolder(const char* xdgRuntimeDir, const char* tmpDir, uid_t uid);

// Whether path is a folder (not a symbolic link) owned by uid with mode 0700.
bool IsPrivateFolder(const std::string& path, uid_t uid);

}  // namespace platform
