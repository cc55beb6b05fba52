/*
 * Serves the system, temporary and current folders in the Win32 calling style on top of POSIX
 * calls and environment variables. Paths are held as UTF-8 and widened on the way out, and the
 * queries that fill a buffer share CopyOut for their length rules. A result of 0 means that no
 * folder was found.
 */
#include "platform/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "ModuleFile.h"
#include "SystemRootRule.h"
#include "UserTempFolder.h"
#include "platform/WideText.h"

namespace platform {
namespace {

// Win32 length rules: the length without the zero when it fits, else the size
// needed including the zero.
unsigned CopyOut(const std::wstring& text, wchar_t* buffer, unsigned size) {
  // For "/tmp" needed is 5: a buffer of 5 receives the text and 4 is returned, while a buffer of
  // 4, or null, is left untouched and 5 is returned.
  const unsigned needed = static_cast<unsigned>(text.size()) + 1;
  if (buffer == nullptr || size < needed) return needed;
  wmemcpy(buffer, text.c_str(), needed);
  return needed - 1;
}

class LinuxFolders final : public Folders {
 public:
  unsigned getSystemWindowsDirectory(wchar_t* buffer, unsigned size) override {
    const SystemRootChoice root = Choice();
    return root.path.empty() ? 0 : CopyOut(WidenUtf8(root.path), buffer, size);
  }
  SystemRootSource systemRootSource() override { return Choice().source; }
  unsigned getTempPath(unsigned size, wchar_t* buffer) override {
    const std::string folder =
        UserTempFolder(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), geteuid());
    return folder.empty() ? 0 : CopyOut(WidenUtf8(folder), buffer, size);
  }
  unsigned getCurrentDirectory(unsigned size, wchar_t* buffer) override {
    // With a null buffer getcwd allocates the result with malloc, hence the free once the text is
    // copied.
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return 0;
    const std::wstring text = WidenUtf8(cwd);
    std::free(cwd);
    return CopyOut(text, buffer, size);
  }
  bool setCurrentDirectory(const wchar_t* path) override {
    return path != nullptr && chdir(NarrowUtf8(path).c_str()) == 0;
  }
  int changeDirectory(const char* path) override { return path != nullptr && chdir(path) == 0 ? 0 : -1; }
  int makeDirectory(const char* path) override { return path != nullptr && mkdir(path, 0755) == 0 ? 0 : -1; }

 private:
  // Worked out afresh on each call, so a later change to the SystemRoot variable is taken into
  // account.
  static SystemRootChoice Choice() { return ChooseSystemRoot(std::getenv("SystemRoot"), OwnModuleFile()); }
};

Folders* g_installed = nullptr;

}  // namespace

Folders& linuxFolders() {
  // Never destroyed: the library's own static objects use it while the process ends.
  static LinuxFolders& instance = *new LinuxFolders();
  return instance;
}
Folders& folders() { return g_installed != nullptr ? *g_installed : linuxFolders(); }
void installFolders(Folders* backend) { g_installed = backend; }

}  // namespace platform
