// Folders the library works with: the Windows folder (the system root), the
// user's temporary folder and the process's current folder. The results follow
// the Win32 calls they stand for, so the callers keep their length rules.
//
// System root: the environment variable SystemRoot when set, else the folder
// "windows" beside the library's own folder (<prefix>/lib/../windows).
// Temporary folder: the user's own, which no other user can read or plant
// files in: $XDG_RUNTIME_DIR, else a 0700 folder of the user's under $TMPDIR
// or /tmp (see linux/UserTempFolder.h), always with a trailing '/'.
#pragma once

namespace platform {

// Where the system root comes from, for the tools that name it.
enum class SystemRootSource { kNone, kEnvironment, kBesideLibrary };

constexpr const char* SystemRootSourceText(SystemRootSource source) {
  return source == SystemRootSource::kEnvironment     ? "SystemRoot"
         : source == SystemRootSource::kBesideLibrary ? "beside the library"
                                                      : "not found";
}

class Folders {
 public:
  virtual ~Folders() = default;
  // GetSystemWindowsDirectoryW: on success the length written without the
  // terminating zero; when the buffer is too small the size needed including
  // it (nothing written); 0 on failure.
  virtual unsigned getSystemWindowsDirectory(wchar_t* buffer, unsigned size) = 0;
  // Where getSystemWindowsDirectory's answer comes from (kNone: it fails).
  virtual SystemRootSource systemRootSource() = 0;
  // GetTempPathW: the same length rules (0 when there is no folder of the
  // user's own); the path ends with '/'.
  virtual unsigned getTempPath(unsigned size, wchar_t* buffer) = 0;
  // GetCurrentDirectoryW: the same length rules.
  virtual unsigned getCurrentDirectory(unsigned size, wchar_t* buffer) = 0;
  virtual bool setCurrentDirectory(const wchar_t* path) = 0;
  // _chdir / _mkdir on narrow (UTF-8) paths: 0 on success, -1 on failure.
  virtual int changeDirectory(const char* path) = 0;
  virtual int makeDirectory(const char* path) = 0;
};

Folders& folders();
void installFolders(Folders* backend);  // nullptr restores the Linux backend
Folders& linuxFolders();

}  // namespace platform
