// The Linux loader and folders: Windows library names mapped to shared
// objects, the two search orders, the Win32 length rules of the system root,
// and the system root found beside the library.
#include "platform/Loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ModuleFile.h"
#include "ScopedEnv.h"
#include "SystemRootRule.h"
#include "TempFolder.h"
#include "TestPaths.h"
#include "platform/Folders.h"
#include "platform/WideText.h"
#include "zel/zel_load_library.h"

namespace {

namespace fs = std::filesystem;

// The .dll ending is replaced by .so and lib is put in front, so ippANS.dll becomes libippANS.so.
// onnxruntime is the exception, with its versioned name libonnxruntime.so.1. A name without the
// ending, or with nothing before it, passes through unchanged.
TEST(MapLibraryName, WindowsNamesBecomeSharedObjects) {
  const struct {
    const wchar_t* dll;
    const char* file;
  } cases[] = {{L"ippANS.dll", "libippANS.so"},
               {L"zelrt64.dll", "libzelrt64.so"},
               {L"onnxruntime.dll", "libonnxruntime.so.1"},
               {L"libm.so.6", "libm.so.6"},
               {L".dll", ".dll"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(platform::MapLibraryName(cases[i].dll), cases[i].file) << "case " << i;
  }
}

TEST(Loader, DefaultDirectoriesSearchTheLibrarysOwnFolder) {
  // The test links the library's objects, so its own folder is <build>/bin,
  // where the media runtime is built.
  platform::Loader& loader = platform::linuxLoader();
  platform::Module module = loader.loadLibraryEx(L"zelrt64.dll", platform::kLoadSearchDefaultDirs);
  ASSERT_NE(module, nullptr);
  // Finding a known entry point shows that the handle is the real runtime; an unknown name has to
  // give null rather than some other address.
  EXPECT_NE(loader.getProcAddress(module, "ZELInit"), nullptr);
  EXPECT_EQ(loader.getProcAddress(module, "NoSuchEntryPoint"), nullptr);
  EXPECT_TRUE(loader.freeLibrary(module));

  module = loader.loadLibrary(L"zelrt64.dll");
  ASSERT_NE(module, nullptr) << "a plain load searches the same folders";
  EXPECT_TRUE(loader.freeLibrary(module));
}

// The default-directories flags include System32 (bit 0x800), as on Windows;
// the application folder alone does not reach it.
TEST(Loader, System32IsSearchedWhenItsFlagIsSet) {
  // Declared before the variable that points to it, so the folder is deleted only after the
  // variable's scope has ended.
  TempFolder root;
  fs::create_directories(root.path() / "System32");
  // The runtime is copied under a new name, so a successful load has to come from this System32
  // and not from the build's own copy in bin.
  fs::copy_file(sil::test::BinDir() + "/libzelrt64.so", root.path() / "System32/libonlyinsystem32.so");
  ScopedEnv systemRoot("SystemRoot", root.path().string());

  platform::Loader& loader = platform::linuxLoader();
  constexpr uint32_t kApplicationDirOnly = 0x200;
  // The refusal is checked before any successful load, so no earlier handle to the library can
  // influence it.
  EXPECT_EQ(loader.loadLibraryEx(L"onlyinsystem32.dll", kApplicationDirOnly), nullptr);
  // Either flag value must be enough on its own. Each round frees its module, so the next one has
  // to search again.
  for (uint32_t flags : {platform::kLoadSearchSystem32, platform::kLoadSearchDefaultDirs}) {
    platform::Module module = loader.loadLibraryEx(L"onlyinsystem32.dll", flags);
    ASSERT_NE(module, nullptr) << "flags " << flags;
    EXPECT_TRUE(loader.freeLibrary(module));
  }

  // The library's loading rule finds it there too.
  platform::Module module = zel::zel_load_library(L"onlyinsystem32.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(loader.freeLibrary(module));
  // A library found in none of the searched folders gives null, which callers have to check for.
  EXPECT_EQ(zel::zel_load_library(L"nowhere.dll"), nullptr);
}

// Null names and null modules are reported through the return value, null or false, and must not
// crash.
TEST(Loader, NullArgumentsFailCleanly) {
  platform::Loader& loader = platform::linuxLoader();
  EXPECT_EQ(loader.loadLibraryEx(nullptr, platform::kLoadSearchDefaultDirs), nullptr);
  EXPECT_EQ(loader.loadLibrary(nullptr), nullptr);
  EXPECT_EQ(loader.getProcAddress(nullptr, "ZELInit"), nullptr);
  EXPECT_FALSE(loader.freeLibrary(nullptr));
}

TEST(Folders, SystemRootFollowsTheWin32LengthRules) {
  platform::Folders& folders = platform::linuxFolders();
  ScopedEnv systemRoot("SystemRoot", "/opt/sil/windows//");
  wchar_t buffer[64];
  // On success the count leaves out the terminating zero: /opt/sil/windows has 16 characters once
  // both trailing slashes are gone.
  EXPECT_EQ(folders.getSystemWindowsDirectory(buffer, 64), 16u) << "trailing separators dropped";
  EXPECT_EQ(std::wstring(buffer), L"/opt/sil/windows");
  wchar_t small[8];
  // When the buffer is too small the count includes the zero, 16 + 1 = 17. A caller tells the two
  // apart by comparing the result with the buffer size: 17 is more than 8, while 16 is less than
  // 64.
  EXPECT_EQ(folders.getSystemWindowsDirectory(small, 8), 17u) << "too small: the size needed with the zero";
}

// A variable that is set and not empty wins, with trailing slashes dropped unless the path is the
// bare root. Otherwise the last folder of the module's path is replaced by windows:
// /home/u/sil/lib/libSILonnxLib.so gives /home/u/sil/windows. A module directly in the root folder
// gives /windows, as the root is its own parent. An empty or relative module path gives no root at
// all, with source kNone.
TEST(SystemRootRule, VariableFirstElseTheFolderBesideTheLibrarysFolder) {
  using platform::SystemRootSource;
  const struct {
    const char* variable;
    const char* module;
    const char* root;
    SystemRootSource source;
  } cases[] = {
      {"/opt/sil/windows//", "/usr/lib/libSILonnxLib.so", "/opt/sil/windows", SystemRootSource::kEnvironment},
      {"/", "/usr/lib/libSILonnxLib.so", "/", SystemRootSource::kEnvironment},
      {nullptr, "/home/u/sil/lib/libSILonnxLib.so", "/home/u/sil/windows", SystemRootSource::kBesideLibrary},
      {"", "/home/u/sil/bin/sil-denoise", "/home/u/sil/windows", SystemRootSource::kBesideLibrary},
      {nullptr, "/lib/libSILonnxLib.so", "/windows", SystemRootSource::kBesideLibrary},
      {nullptr, "/libSILonnxLib.so", "/windows", SystemRootSource::kBesideLibrary},
      {nullptr, "", "", SystemRootSource::kNone},
      {nullptr, "lib/libSILonnxLib.so", "", SystemRootSource::kNone},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const platform::SystemRootChoice choice = platform::ChooseSystemRoot(cases[i].variable, cases[i].module);
    EXPECT_EQ(choice.path, cases[i].root) << "case " << i;
    EXPECT_EQ(choice.source, cases[i].source) << "case " << i;
  }
}

// The test links the library's objects from <build>/bin, so the default
// system root is the build's own <build>/windows, which the build lays out.
TEST(Folders, DefaultSystemRootLiesBesideTheModulesFolder) {
  platform::Folders& folders = platform::linuxFolders();
  // Made canonical because the module's own path has its links resolved; a build folder reached
  // through a link would otherwise not compare equal.
  const fs::path expected = fs::canonical(sil::test::BinDir()).parent_path() / "windows";
  // The first round leaves the variable set but empty, the second removes it; both must fall back
  // to the folder beside the library.
  for (const bool setButEmpty : {true, false}) {
    ScopedEnv systemRoot("SystemRoot", "");
    if (!setButEmpty) unsetenv("SystemRoot");
    wchar_t buffer[4096];
    const unsigned n = folders.getSystemWindowsDirectory(buffer, 4096);
    ASSERT_GT(n, 0u);
    // The text is built from exactly n characters, so a wrong count fails here even if the buffer
    // holds the right path.
    EXPECT_EQ(fs::path(platform::NarrowUtf8(std::wstring(buffer, n))), expected);
    EXPECT_EQ(folders.systemRootSource(), platform::SystemRootSource::kBesideLibrary);
  }
  EXPECT_TRUE(fs::is_regular_file(expected / "System32/Orvane/SIL/Default.silcfg"));
  ScopedEnv systemRoot("SystemRoot", "/elsewhere");
  // The same Folders object now reports the environment, so the source has to follow the
  // variable's current value and not an answer remembered from the rounds above.
  EXPECT_EQ(folders.systemRootSource(), platform::SystemRootSource::kEnvironment);
}

// A module's file is absolute with its links resolved, whether it is a shared
// object opened through a link or the program itself.
TEST(ModuleFile, AbsoluteWithLinksResolved) {
  TempFolder folder;
  // Resolved in advance, since the file in bin may itself be a link.
  const fs::path real = fs::canonical(sil::test::BinDir() + "/libzelrt64.so");
  fs::create_symlink(real, folder.path() / "linked.so");
  void* module = dlopen((folder.path() / "linked.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  // The module is identified by an address inside it, so the question must be asked before
  // dlclose, while that address is still mapped.
  EXPECT_EQ(platform::ModuleFileOf(dlsym(module, "ZELInit")), real.string());
  dlclose(module);

  // The library's objects are linked into this test program, so the module that contains them is
  // the executable itself.
  EXPECT_EQ(platform::OwnModuleFile(), fs::canonical("/proc/self/exe").string());
  // The folder is returned with its trailing slash.
  EXPECT_EQ(platform::FolderOf(platform::OwnModuleFile()), fs::canonical(sil::test::BinDir()).string() + "/");
  // An address that belongs to no module gives an empty path.
  EXPECT_EQ(platform::ModuleFileOf(nullptr), "");
}

// The current folder belongs to the whole process, so the test saves it first and returns to it
// before the temporary folder is deleted.
TEST(Folders, CurrentFolderChangesAndComesBack) {
  TempFolder folder;
  platform::Folders& folders = platform::linuxFolders();
  wchar_t before[4096];
  // Here the size comes before the buffer, the reverse of getSystemWindowsDirectory.
  const unsigned n = folders.getCurrentDirectory(4096, before);
  ASSERT_GT(n, 0u);
  ASSERT_EQ(folders.changeDirectory(folder.path().c_str()), 0);
  // The relative name is resolved against the folder just entered, which the is_directory check
  // below confirms by absolute path.
  EXPECT_EQ(folders.makeDirectory("made"), 0);
  EXPECT_EQ(folders.makeDirectory("made"), -1) << "it exists already";
  // A failed change must leave the current folder as it was.
  EXPECT_EQ(folders.changeDirectory("missing"), -1);
  EXPECT_TRUE(fs::is_directory(folder.path() / "made"));
  EXPECT_TRUE(folders.setCurrentDirectory(before));
  EXPECT_EQ(fs::current_path(), fs::path(platform::NarrowUtf8(before)));
}

}  // namespace
