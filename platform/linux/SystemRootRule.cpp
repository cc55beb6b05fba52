/*
 * Picks the system root from its two arguments alone, without looking at the disk, so the chosen
 * folder need not exist.
 */
#include "SystemRootRule.h"

namespace platform {

SystemRootChoice ChooseSystemRoot(const char* systemRootVariable, const std::string& moduleFile) {
  SystemRootChoice choice;
  if (systemRootVariable != nullptr && *systemRootVariable != '\0') {
    // Trailing slashes are dropped, but "/" alone stays.
    choice.path = systemRootVariable;
    while (choice.path.size() > 1 && choice.path.back() == '/') choice.path.pop_back();
    choice.source = SystemRootSource::kEnvironment;
    return choice;
  }
  const size_t fileSlash = moduleFile.rfind('/');
  if (moduleFile.empty() || moduleFile[0] != '/' || fileSlash == std::string::npos) return choice;
  // "/opt/x/lib/a.so" gives the folder "/opt/x/lib" and the parent "/opt/x"; "/lib/a.so" gives an
  // empty parent, so the root lies directly under "/".
  const std::string folder = moduleFile.substr(0, fileSlash);  // "" for a module in "/"
  const size_t folderSlash = folder.rfind('/');
  const std::string parent = folderSlash == std::string::npos ? std::string() : folder.substr(0, folderSlash);
  choice.path = parent + "/" + SIL_SYSTEM_ROOT_FOLDER;
  choice.source = SystemRootSource::kBesideLibrary;
  return choice;
}

}  // namespace platform
