// Writing the test sample privately: a new 0600 file of the user's, renamed
// over the name, so that whatever was planted there is replaced and never
// followed, and a write that fails leaves the old file and no part of the new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "devices/WaveFile.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The bytes the plain writer gives for the same samples.
std::string PlainBytes(const fs::path& folder, const std::vector<float>& samples) {
  const fs::path plain = folder / "plain.wav";
  WriteWaveFile(plain.c_str(), 16000, 16, static_cast<int32_t>(samples.size()), samples.data());
  std::string bytes = Read(plain);
  fs::remove(plain);
  return bytes;
}

enum class Plant { kNothing, kOldSample, kSymlinkToVictim, kDanglingSymlink, kHardLinkToVictim, kOthersFile };

TEST(WritePrivateWaveFile, PlantedNamesAreReplacedNeverFollowed) {
  const struct {
    const char* what;
    Plant plant;
  } cases[] = {
      {"nothing there", Plant::kNothing},
      {"an earlier sample", Plant::kOldSample},
      {"a symbolic link to another file", Plant::kSymlinkToVictim},
      {"a symbolic link to a file yet to be made", Plant::kDanglingSymlink},
      {"a hard link to another file", Plant::kHardLinkToVictim},
      {"another user's file (as root)", Plant::kOthersFile},
  };
  const std::vector<float> samples = {0.25f, -0.5f, 1.0f, 0.0f};
  const mode_t savedMask = umask(0);  // the mode must not come from the umask
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.plant == Plant::kOthersFile && geteuid() != 0) continue;  // needs chown
    const TempFolder root;
    const fs::path folder = root.path() / "user";
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directory(folder);
    fs::create_directory(elsewhere);
    const fs::path sample = folder / "ANSSample.wav";
    const fs::path victim = elsewhere / "victim";
    std::ofstream(victim) << "precious";
    switch (c.plant) {
      case Plant::kNothing:
        break;
      case Plant::kOldSample:
        std::ofstream(sample) << "an older sample";
        break;
      case Plant::kSymlinkToVictim:
        fs::create_symlink(victim, sample);
        break;
      case Plant::kDanglingSymlink:
        fs::create_symlink(elsewhere / "made-through-the-link", sample);
        break;
      case Plant::kHardLinkToVictim:
        fs::create_hard_link(victim, sample);
        break;
      case Plant::kOthersFile:
        std::ofstream(sample) << "someone else's";
        ASSERT_EQ(chown(sample.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(sample.c_str(), 0666), 0);
        break;
    }
    const std::string expected = PlainBytes(root.path(), samples);

    ASSERT_TRUE(WritePrivateWaveFile(sample.c_str(), 16000, 16, static_cast<int32_t>(samples.size()),
                                     samples.data()));
    struct stat st {};
    ASSERT_EQ(lstat(sample.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(Read(sample), expected);
    EXPECT_EQ(Read(victim), "precious") << "the other file is untouched";
    EXPECT_EQ(Names(elsewhere), std::set<std::string>{"victim"}) << "nothing made through a link";
    EXPECT_EQ(Names(folder), std::set<std::string>{"ANSSample.wav"}) << "no temporary file left";
  }
  umask(savedMask);
}

// Sets the file size limit for one scope, with SIGXFSZ ignored so that a
// write past it fails instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    savedSignal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, savedSignal_);
  }

 private:
  rlimit saved_{};
  sighandler_t savedSignal_;
};

TEST(WritePrivateWaveFile, AFailureLeavesWhatWasThereAndNoPartialFile) {
  const std::vector<float> samples(48000, 0.125f);  // 96 kB at 16 bits
  const TempFolder root;
  const fs::path sample = root.path() / "ANSSample.wav";

  // The write runs out of room part-way (the file size limit).
  std::ofstream(sample) << "the earlier sample";
  {
    const FileSizeLimit limit(4096);
    EXPECT_FALSE(WritePrivateWaveFile(sample.c_str(), 16000, 16, static_cast<int32_t>(samples.size()),
                                      samples.data()));
  }
  EXPECT_EQ(Read(sample), "the earlier sample");
  EXPECT_EQ(Names(root.path()), std::set<std::string>{"ANSSample.wav"}) << "no partial file left";

  // The name is a folder: the rename fails.
  const fs::path taken = root.path() / "taken.wav";
  fs::create_directory(taken);
  EXPECT_FALSE(WritePrivateWaveFile(taken.c_str(), 16000, 16, 4, samples.data()));
  EXPECT_TRUE(fs::is_directory(taken));
  EXPECT_EQ(Names(root.path()), (std::set<std::string>{"ANSSample.wav", "taken.wav"}));

  // No folder to write in, no name at all.
  EXPECT_FALSE(
      WritePrivateWaveFile((root.path() / "missing/ANSSample.wav").c_str(), 16000, 16, 4, samples.data()));
  EXPECT_FALSE(WritePrivateWaveFile("", 16000, 16, 4, samples.data()));
  EXPECT_FALSE(WritePrivateWaveFile(nullptr, 16000, 16, 4, samples.data()));
  EXPECT_EQ(Names(root.path()), (std::set<std::string>{"ANSSample.wav", "taken.wav"}));
}

}  // namespace
