#include "LibraryOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

LibraryOutput::LibraryOutput(bool capture) {
  // stdout is line-buffered (main), so lines reach the pipe as printed.
  if (!capture) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  saved_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || dup2(fds[1], 1) < 0) {
    if (saved_ >= 0) close(saved_);
    saved_ = -1;
    close(fds[0]);
    close(fds[1]);
    return;
  }
  close(fds[1]);
  readFd_ = fds[0];
  // The library's threads never wait on a full pipe: what does not fit is
  // dropped rather than stalling a processing path.
  fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
  fcntl(readFd_, F_SETFL, fcntl(readFd_, F_GETFL) | O_NONBLOCK);
}

LibraryOutput::~LibraryOutput() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  close(readFd_);
}

std::vector<std::string> LibraryOutput::TakeLines() {
  std::vector<std::string> lines;
  if (readFd_ < 0) return lines;
  char buffer[4096];
  ssize_t n;
  while ((n = read(readFd_, buffer, sizeof buffer)) > 0) partial_.append(buffer, static_cast<size_t>(n));
  size_t start = 0;
  for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) lines.push_back(partial_.substr(start, end - start));
  }
  partial_.erase(0, start);
  return lines;
}

std::vector<std::string> LibraryOutput::TakeRest() {
  std::fflush(stdout);
  std::vector<std::string> lines = TakeLines();
  if (!partial_.empty()) lines.push_back(partial_);
  partial_.clear();
  return lines;
}
