// The user's temporary folder on Linux: $XDG_RUNTIME_DIR when it is the
// user's real 0700 folder, else "silonnxlib-<uid>" under $TMPDIR or /tmp,
// used only when it is the user's real 0700 folder; a name taken by anything
// else gives a fresh folder of the process's own. Every answer is a folder of
// the user's alone, with a trailing '/'.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScopedEnv.h"
#include "TempFolder.h"
#include "platform/Folders.h"
#include "platform/WideText.h"

namespace {

namespace fs = std::filesystem;

// Turns both failure forms into an empty string: a return of 0, and one of 1024 or more, which is
// the size needed when the buffer is too small. A path of 1023 characters returns 1023 and is
// kept; one of 1024 returns 1025, counting the zero, and is refused.
std::string TempPath() {
  wchar_t buffer[1024];
  const unsigned n = platform::linuxFolders().getTempPath(1024, buffer);
  return n == 0 || n >= 1024 ? std::string() : platform::NarrowUtf8(std::wstring(buffer, n));
}

// Judged here on its own, not by the library's check.
bool OwnPrivateFolder(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails S_ISDIR whatever it points at.
  // Callers strip the trailing '/' first, since with it lstat would follow the link. The 07777
  // mask takes in the set-id and sticky bits, so 01700 fails as well.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 07777) == 0700;
}

std::string Own() { return "silonnxlib-" + std::to_string(geteuid()); }

// What may stand at a folder's place before the library looks.
enum class Plant { kNothing, kOwn0700, kOwn0755, kFile, kLinkToOwn0700, kOther0700 };

// Returns void because the ASSERT macros leave the function without a value.
void MakePlant(const fs::path& at, Plant plant, const fs::path& scratch) {
  switch (plant) {
    case Plant::kNothing:
      return;
    case Plant::kOwn0700:
      ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
      return;
    case Plant::kOwn0755:
      ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
      // mkdir's mode is cut by the umask, and under 077 a 0755 folder would come out as 0700.
      // chmod is not, so the plant surely has the wrong mode.
      ASSERT_EQ(chmod(at.c_str(), 0755), 0);
      return;
    case Plant::kFile:
      std::ofstream(at) << "planted";
      return;
    case Plant::kLinkToOwn0700: {
      // The target is a valid folder in itself, for example "target-run" for "run", so the link is
      // the one thing left to refuse.
      const fs::path target = scratch / ("target-" + at.filename().string());
      ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
      fs::create_directory_symlink(target, at);
      return;
    }
    case Plant::kOther0700:
      ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
      // Only root may give a folder away, which is why the tests skip this plant for other users.
      ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
      return;
  }
}

TEST(TempPath, RuntimeFolderOnlyWhenItIsTheUsersOwn) {
  const struct {
    const char* what;
    Plant runtime;
    bool used;
  } cases[] = {
      {"a 0700 folder of the user's", Plant::kOwn0700, true},
      {"mode 0755", Plant::kOwn0755, false},
      {"a symbolic link to a 0700 folder", Plant::kLinkToOwn0700, false},
      {"a file", Plant::kFile, false},
      {"missing", Plant::kNothing, false},
      {"another user's (as root)", Plant::kOther0700, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.runtime == Plant::kOther0700 && geteuid() != 0) continue;  // needs chown
    // A fresh root for each case, so one plant cannot stand in the way of the next.
    const TempFolder root;
    const fs::path runtime = root.path() / "run";
    MakePlant(runtime, c.runtime, root.path());
    fs::create_directory(root.path() / "tmp");
    const ScopedEnv tmpdir("TMPDIR", (root.path() / "tmp").string());
    // Both spellings must give one '/' at the end. For the link case the second spelling matters
    // more: a check made on the path with its '/' would follow the link and accept it.
    for (const std::string& variable : {runtime.string(), runtime.string() + "/"}) {
      const ScopedEnv xdg("XDG_RUNTIME_DIR", variable);
      const std::string expected =
          c.used ? runtime.string() + "/" : (root.path() / "tmp" / Own()).string() + "/";
      EXPECT_EQ(TempPath(), expected) << variable;
    }
  }
  // Unset, empty or relative: the folder under TMPDIR.
  const TempFolder root;
  const ScopedEnv tmpdir("TMPDIR", root.path().string());
  // The cast gives the braced list one element type; a bare nullptr beside string literals would
  // not deduce.
  for (const char* variable : {static_cast<const char*>(nullptr), "", "run"}) {
    const ScopedEnv xdg("XDG_RUNTIME_DIR", variable);
    EXPECT_EQ(TempPath(), (root.path() / Own()).string() + "/") << (variable ? variable : "unset");
  }
}

TEST(TempPath, FolderUnderTmpdirIsMadePrivateAndAnyOtherPlantIsNeverUsed) {
  const struct {
    const char* what;
    Plant plant;
    bool used;  // else the process's own folder beside it
  } cases[] = {
      {"missing: made 0700", Plant::kNothing, true},
      {"already there, the user's, 0700", Plant::kOwn0700, true},
      {"mode 0755", Plant::kOwn0755, false},
      {"a planted file", Plant::kFile, false},
      {"a symbolic link to a 0700 folder", Plant::kLinkToOwn0700, false},
      {"another user's, 0700 (as root)", Plant::kOther0700, false},
  };
  const ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.plant == Plant::kOther0700 && geteuid() != 0) continue;
    const TempFolder root;
    const fs::path fixed = root.path() / Own();
    MakePlant(fixed, c.plant, root.path());
    struct stat before {};
    // False only for Plant::kNothing, where there is no earlier state to compare.
    const bool planted = lstat(fixed.c_str(), &before) == 0;
    // The doubled '/' must not show up in the answer, as the expected path is built from the root
    // without it.
    const ScopedEnv tmpdir("TMPDIR", root.path().string() + "//");

    const std::string path = TempPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), '/');
    EXPECT_TRUE(OwnPrivateFolder(path.substr(0, path.size() - 1))) << path;
    if (c.used) {
      EXPECT_EQ(path, fixed.string() + "/");
    } else {
      // Only the start is fixed: the name under TMPDIR, a '.', then an ending the test leaves
      // open.
      EXPECT_EQ(path.rfind(fixed.string() + ".", 0), 0u) << path;
      EXPECT_EQ(TempPath(), path) << "the process keeps its own folder";
    }
    // What was planted is left as it was.
    struct stat after {};
    if (planted) {
      ASSERT_EQ(lstat(fixed.c_str(), &after), 0);
      // st_mode holds the file type too, so a link or file replaced by a folder would be noticed,
      // not just changed permission bits.
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
    }
  }
}

TEST(TempPath, TmpWhenTmpdirGivesNoneAndTheWin32LengthRules) {
  const ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  for (const char* tmpdir : {static_cast<const char*>(nullptr), "", "relative", "/nonexistent/folder"}) {
    const ScopedEnv variable("TMPDIR", tmpdir);
    const std::string path = TempPath();
    SCOPED_TRACE(tmpdir ? tmpdir : "unset");
    // Compares the start alone because the real /tmp is shared: the plain name may already be
    // taken there, and the answer then carries an extra ending.
    EXPECT_EQ(path.rfind("/tmp/" + Own(), 0), 0u) << path;
    EXPECT_TRUE(OwnPrivateFolder(path.substr(0, path.size() - 1))) << path;
  }

  const TempFolder root;
  const ScopedEnv tmpdir("TMPDIR", root.path().string());
  const std::wstring expected = platform::WidenUtf8((root.path() / Own()).string() + "/");
  platform::Folders& folders = platform::linuxFolders();
  EXPECT_EQ(folders.getTempPath(0, nullptr), expected.size() + 1)
      << "no buffer: the size needed with the zero";
  // One character short, with no room for the zero. A 30-character path needs 31, so a buffer of
  // 30 must return 31 and stay untouched.
  std::wstring small(expected.size(), L'x');
  EXPECT_EQ(folders.getTempPath(static_cast<unsigned>(small.size()), small.data()), expected.size() + 1);
  EXPECT_EQ(small, std::wstring(expected.size(), L'x')) << "nothing written when it does not fit";
  std::wstring exact(expected.size() + 1, L'x');
  // On success the count leaves the zero out, unlike the size reported when the buffer is too
  // small.
  EXPECT_EQ(folders.getTempPath(static_cast<unsigned>(exact.size()), exact.data()), expected.size());
  // c_str() stops at the zero the call wrote; comparing the whole string would count that zero as
  // a character.
  EXPECT_EQ(exact.c_str(), expected);
}

}  // namespace
