// The library prints its informational lines (thread banners, endpoint
// lists) on the standard output. While the status line is kept in place they
// are caught on a pipe and printed above it as whole lines: the status line
// keeps to its one line. silctl writes to the terminal through terminalFd().
#pragma once

#include <string>
#include <vector>

class LibraryOutput {
 public:
  // Catches descriptor 1 when capture is true; otherwise leaves it alone.
  explicit LibraryOutput(bool capture);
  // Puts descriptor 1 back.
  ~LibraryOutput();
  LibraryOutput(const LibraryOutput&) = delete;
  LibraryOutput& operator=(const LibraryOutput&) = delete;

  // Where silctl's own output goes: the original standard output.
  int terminalFd() const { return saved_ >= 0 ? saved_ : 1; }
  // The pipe's read end to poll, or -1.
  int fd() const { return readFd_; }
  // The complete, non-empty lines printed since the last call (never waits).
  std::vector<std::string> TakeLines();
  // Flushes the library's buffered output and takes what is left, the last
  // line even without its newline.
  std::vector<std::string> TakeRest();

 private:
  int saved_ = -1;
  int readFd_ = -1;
  std::string partial_;
};
