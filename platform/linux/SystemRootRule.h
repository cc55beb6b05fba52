// Which folder is the system root: the SystemRoot environment variable when it
// is set, else the folder SIL_SYSTEM_ROOT_FOLDER ("windows") beside the
// library's own folder, so that an installed prefix (lib/, bin/, windows/)
// works wherever it is put. The library applies it to itself; silctl applies
// it to the library it loaded, to name the same folder.
#pragma once

#include <string>

#include "platform/Folders.h"

namespace platform {

struct SystemRootChoice {
  std::string path;  // without a trailing '/'; empty when there is none
  SystemRootSource source = SystemRootSource::kNone;
};

// systemRootVariable: the value of SystemRoot (null or empty when unset);
// moduleFile: the absolute path of the library (or of a program linking its
// objects, which lies in bin/, a sibling of lib/).
SystemRootChoice ChooseSystemRoot(const char* systemRootVariable, const std::string& moduleFile);

}  // namespace platform
