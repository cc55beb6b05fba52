/*
 * Decides where outputs go and puts them there whole. PlanOutputs pairs each input with its output
 * path and refuses, before any work, a plan whose output is its own input or an earlier plan's
 * output. WriteThroughTemporary then lets a writer fill a new file beside the target and renames
 * it into place, so a failed write leaves an existing output as it was.
 */
#include "OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kTemporaryAttempts = 100;

// Compares device and inode, so "a.wav" and "./a.wav" or two hard links match. A path that cannot
// be looked up, such as an output not yet made, counts as different.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// Keeps the slash so a name can be appended: "d/a.wav" gives "d/", "/a.wav" gives "/".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<OutputPlan> PlanOutputs(const std::vector<std::string>& inputs, const std::string& output,
                                    const std::string& outDir) {
  std::vector<OutputPlan> plans;
  const std::string dir = outDir.empty() || outDir.back() == '/' ? outDir : outDir + "/";
  for (const std::string& input : inputs) {
    OutputPlan plan{input, outDir.empty() ? output : dir + FileNameOf(input), {}};
    if (plan.output == plan.input || SameFile(plan.input, plan.output)) {
      plan.refusal = "the output " + plan.output + " is the input itself";
    }
    for (const OutputPlan& earlier : plans) {
      // With -o out, x/a.wav and y/a.wav both lead to out/a.wav; the first keeps it. An earlier
      // refused plan claims no output.
      if (plan.refusal.empty() && earlier.refusal.empty() && earlier.output == plan.output) {
        plan.refusal = "its output " + plan.output + " is already that of " + earlier.input;
      }
    }
    plans.push_back(plan);
  }
  return plans;
}

std::string OutputFolderProblem(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    return "the output folder " + folder + " cannot be used: " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "the output folder " + folder + " is not a folder";
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return "the output folder " + folder + " is not writable: " + std::strerror(errno);
  }
  return {};
}

bool WriteThroughTemporary(const std::string& path,
                           const std::function<bool(const std::string&, std::string*)>& writer,
                           std::string* reason) {
  static std::atomic<unsigned> counter{0};
  // In the target's own folder, as rename cannot cross file systems. For out/a.wav, process 42 and
  // a counter at 0 the name becomes out/.a.wav.sil-42-0.
  const std::string stem = FolderOf(path) + "." + FileNameOf(path) + ".sil-" + std::to_string(getpid()) + "-";
  std::string temporary;
  int fd = -1;
  // Made here with O_EXCL (mode 0666, so the umask applies as for any new
  // file), then written by name.
  for (int attempt = 0; fd < 0 && attempt < kTemporaryAttempts; ++attempt) {
    temporary = stem + std::to_string(counter.fetch_add(1));
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is worth another try with the next number; other errors end the loop.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *reason = "cannot create a file in " + FolderOf(path) + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  if (!writer(temporary, reason)) {
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *reason = "cannot rename the finished file to " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
