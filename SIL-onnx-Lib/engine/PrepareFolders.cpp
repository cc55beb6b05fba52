#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/CSILonnxLib.h"
#include "platform/Folders.h"
#include "platform/WideText.h"

namespace {

// The process's current folder, whatever its length, so that it can be made
// current again afterwards (the host's folder must not change under it).
std::vector<wchar_t> CurrentFolder() {
  platform::Folders& f = platform::folders();
  std::vector<wchar_t> buffer(kPathChars, L'\0');
  unsigned n = f.getCurrentDirectory(static_cast<unsigned>(buffer.size()), buffer.data());
  if (n >= buffer.size()) {
    buffer.assign(n + 1, L'\0');
    n = f.getCurrentDirectory(static_cast<unsigned>(buffer.size()), buffer.data());
  }
  if (n == 0 || n >= buffer.size()) buffer.clear();
  return buffer;
}

// Makes the folder exist: changing into it is the existence test, as the
// creation failures are ignored (the configuration is then simply not found).
void EnsureFolder(const std::string& path) {
  platform::Folders& f = platform::folders();
  if (f.changeDirectory(path.c_str()) != 0) f.makeDirectory(path.c_str());
}

class RestoreFolder {
 public:
  RestoreFolder() : saved_(CurrentFolder()) {}
  ~RestoreFolder() {
    if (!saved_.empty()) platform::folders().setCurrentDirectory(saved_.data());
  }
  RestoreFolder(const RestoreFolder&) = delete;
  RestoreFolder& operator=(const RestoreFolder&) = delete;

 private:
  std::vector<wchar_t> saved_;
};

}  // namespace

int CSILonnxLib::PrepareFolders(char* folder) {
  platform::Folders& f = platform::folders();
  wchar_t windows[kPathChars] = {};
  const unsigned n = f.getSystemWindowsDirectory(windows, kPathChars);
  if (n == 0 || n > kPathChars - 1) return -1;

  {
    const RestoreFolder restore;
    std::string dir = platform::NarrowUtf8(std::wstring(windows, n));
    if (dir.size() > kPathChars - 1) dir.resize(kPathChars - 1);
    dir = dir + "/" + kConfigParentFolder;
    EnsureFolder(dir);
    dir = dir + "/" + kConfigFolderName;
    EnsureFolder(dir);
    dir += "/";
    if (dir.size() > kPathChars - 1) return -1;
    std::memcpy(folder, dir.c_str(), dir.size() + 1);
  }

  // The test sample lives in the user's temporary folder; a folder that does
  // not fit with the file name leaves no sample path rather than a wrong one.
  wchar_t temp[kSamplePathChars] = {};
  const unsigned t = f.getTempPath(kSamplePathChars, temp);
  const size_t nameLen = std::wcslen(kSampleFileName);
  if (t == 0 || t + nameLen > kSamplePathChars - 1) {
    samplePath[0] = L'\0';
  } else {
    std::wmemcpy(samplePath, temp, t);
    std::wmemcpy(samplePath + t, kSampleFileName, nameLen + 1);
  }
  return 0;
}
