/*
 * Finds and reads entries of a folder tree kept on disk, with names compared as Windows would:
 * ASCII case does not matter. SystemRoot gives the base path, FindEntry and SubFolders walk down
 * from a folder, and ReadSmallFile loads a file's contents. Missing folders and unreadable files
 * come back as empty or false, not as exceptions.
 */
#include "MachineStore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/Folders.h"
#include "platform/WideText.h"

namespace platform {
namespace machine_store {
namespace {

bool IsKind(const std::string& path, bool wantFolder) {
  // stat follows symbolic links, so a link counts as whatever it points to.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return wantFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting makes the choice between names differing only in case the
  // same every time.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string SystemRoot() {
  wchar_t buffer[4096];
  const unsigned n = folders().getSystemWindowsDirectory(buffer, 4096);
  // A result of 4096 or more is the size needed, not a length, and the buffer then holds no path.
  if (n == 0 || n >= 4096) return {};
  std::string root = NarrowUtf8(std::wstring(buffer, n));
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool FindEntry(const std::string& folder, const std::string& name, bool wantFolder, std::string* path) {
  // Refusing separators and dot names keeps the lookup inside folder.
  if (!IsPlainName(name)) return false;
  const std::string exact = folder + "/" + name;
  if (IsKind(exact, wantFolder)) {
    *path = exact;
    return true;
  }
  for (const std::string& entry : EntriesOf(folder)) {
    // The kind is checked too, so a file "Abc" does not hide a folder "ABC" when a folder is
    // wanted.
    if (SameIgnoringAsciiCase(entry, name) && IsKind(folder + "/" + entry, wantFolder)) {
      *path = folder + "/" + entry;
      return true;
    }
  }
  return false;
}

std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> folders;
  for (const std::string& entry : EntriesOf(folder)) {
    if (IsKind(folder + "/" + entry, true)) folders.push_back(entry);
  }
  return folders;
}

bool ReadSmallFile(const std::string& path, std::string* text) {
  if (!IsKind(path, false)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data;
  char chunk[4096];
  // The last, partial read fails but still delivers bytes: a 5000-byte file arrives as 4096 and
  // then 904, and the next read gives 0 and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    data.append(chunk, static_cast<size_t>(in.gcount()));
    // Exactly 65536 bytes still pass; text is left unchanged on failure.
    if (data.size() > kMaxFileBytes) return false;
  }
  *text = std::move(data);
  return true;
}

std::string WithoutFinalLineEnd(std::string text) {
  // "a\r\n" gives "a" and "a\n\n" gives "a\n", while a lone final "\r" stays.
  if (text.empty() || text.back() != '\n') return text;
  text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace machine_store
}  // namespace platform
