#include "UserTempFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {
namespace {

// An absolute path without its trailing separators ("/" stays "/"), or empty.
std::string Folder(const char* value) {
  if (value == nullptr || value[0] != '/') return "";
  std::string path = value;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string WithSlash(const std::string& path) { return path.back() == '/' ? path : path + "/"; }

// The process's own folder under base, made once and kept while it stays
// private.
std::string ProcessFolder(const std::string& base, uid_t uid) {
  static std::mutex guard;
  static std::map<std::string, std::string>& made = *new std::map<std::string, std::string>();
  const std::lock_guard<std::mutex> lock(guard);
  std::string& folder = made[base];
  if (!folder.empty() && IsPrivateFolder(folder, uid)) return folder;
  std::string pattern = WithSlash(base) + "silonnxlib-" + std::to_string(uid) + ".XXXXXX";
  folder = mkdtemp(pattern.data()) != nullptr && IsPrivateFolder(pattern, uid) ? pattern : "";
  return folder;
}

}  // namespace

bool IsPrivateFolder(const std::string& path, uid_t uid) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & 07777) == 0700;
}

std::string UserTempFolder(const char* xdgRuntimeDir, const char* tmpDir, uid_t uid) {
  const std::string runtime = Folder(xdgRuntimeDir);
  if (IsPrivateFolder(runtime, uid)) return WithSlash(runtime);

  std::string bases[] = {Folder(tmpDir), "/tmp"};
  if (bases[0] == bases[1]) bases[0].clear();
  for (const std::string& base : bases) {
    if (base.empty()) continue;
    const std::string fixed = WithSlash(base) + "silonnxlib-" + std::to_string(uid);
    // Made 0700 when missing; what was there before is judged as it is.
    mkdir(fixed.c_str(), 0700);
    if (IsPrivateFolder(fixed, uid)) return fixed + "/";
    const std::string own = ProcessFolder(base, uid);
    if (!own.empty()) return own + "/";
  }
  return "";
}

}  // namespace platform
