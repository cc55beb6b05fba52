/*
 * Points descriptors 1 and 2 of the whole process at a log file and later puts them back. The
 * constructor makes the folders, opens the log, copies the original descriptors and only then
 * replaces them; the destructor undoes this from the copies. savedOut_ doubles as the success
 * flag: it stays or returns to -1 on failure, which makes ok() false and the destructor a no-op.
 */
#include "LibraryLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kLogFolder[] = "silonnxlib";

// Makes each missing folder of path's parent, 0700.
bool MakeParents(const std::string& path) {
  // The search starts at 1 so that a leading slash gives no empty folder name. "/a/b/c.log" makes
  // "/a", then "/a/b"; the part after the last slash is left for open().
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string DefaultLogPath(const std::string& program) {
  std::string base = Variable("XDG_STATE_HOME");
  // A variable that is set but empty counts as unset. With only HOME=/home/u, the program "silctl"
  // gets /home/u/.local/state/silonnxlib/silctl.log.
  if (base.empty() && !Variable("HOME").empty()) base = Variable("HOME") + "/.local/state";
  if (base.empty()) base = Variable("TMPDIR").empty() ? "/tmp" : Variable("TMPDIR");
  return base + "/" + kLogFolder + "/" + program + ".log";
}

LibraryLog::LibraryLog(const std::string& path) : path_(path) {
  if (!MakeParents(path)) {
    error_ = "cannot make the folder of " + path + ": " + std::strerror(errno);
    return;
  }
  // Appended writes: the library's threads print on their own, and each
  // line lands whole at the end.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return;
  }
  // Text still buffered from before belongs on the original streams, so it must leave before the
  // descriptors change.
  std::fflush(stdout);
  std::fflush(stderr);
  // Copies are numbered from 3 up, clear of the standard descriptors, and are not inherited across
  // an exec.
  savedOut_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
  savedErr_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (savedOut_ < 0 || savedErr_ < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
    // The message is built first, because the calls below may change errno. One dup2 may already
    // have taken effect, so both streams are put back from whichever copies exist.
    error_ = "cannot redirect the output to " + path + ": " + std::strerror(errno);
    if (savedOut_ >= 0) dup2(savedOut_, 1), close(savedOut_);
    if (savedErr_ >= 0) dup2(savedErr_, 2), close(savedErr_);
    savedOut_ = savedErr_ = -1;
    close(fd);
    return;
  }
  close(fd);
  // The stream gets a descriptor of its own: fclose() closes it, while savedErr_ must survive
  // until the destructor's dup2.
  const int messagesFd = fcntl(savedErr_, F_DUPFD_CLOEXEC, 3);
  messages_ = messagesFd >= 0 ? fdopen(messagesFd, "w") : nullptr;
  if (messages_ != nullptr) std::setvbuf(messages_, nullptr, _IOLBF, BUFSIZ);
}

LibraryLog::~LibraryLog() {
  if (savedOut_ < 0) return;
  // Flushed while 1 and 2 still lead to the log; later, the library's buffered text would come out
  // on the terminal.
  std::fflush(stdout);
  std::fflush(stderr);
  if (messages_ != nullptr) std::fclose(messages_);
  dup2(savedOut_, 1);
  dup2(savedErr_, 2);
  close(savedOut_);
  close(savedErr_);
}
