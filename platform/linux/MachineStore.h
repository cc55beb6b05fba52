// Helpers of the file-backed machine store (registry, software-component
// devices) under the system root.
#pragma once

#include <string>
#include <vector>

namespace platform {
namespace machine_store {

// "<system root>" without a trailing '/'; empty when it cannot be found.
std::string SystemRoot();

// A name that stands for exactly one entry of a folder: not empty, not "." or
// "..", without '/' or NUL. Anything else cannot name a stored entry.
bool IsPlainName(const std::string& name);

// The entry of folder named name (ASCII case-insensitively), a folder when
// wantFolder, else a regular file. Exact spelling wins over other spellings.
bool FindEntry(const std::string& folder, const std::string& name, bool wantFolder, std::string* path);

// The names of the sub-folders of folder, sorted; empty when it is missing.
std::vector<std::string> SubFolders(const std::string& folder);

// Reads a regular file of at most kMaxFileBytes.
constexpr size_t kMaxFileBytes = 64 * 1024;
bool ReadSmallFile(const std::string& path, std::string* text);

// One final "\n" or "\r\n" removed.
std::string WithoutFinalLineEnd(std::string text);

}  // namespace machine_store
}  // namespace platform
