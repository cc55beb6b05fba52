// What the library prints (its informational lines on the standard output,
// the runner's and the trace's lines on the standard error) sent to a log
// file for the life of the object, so that a panel's own screen stays its
// own. The program keeps the original streams for what it shows itself.
#pragma once

#include <cstdio>
#include <string>

class LibraryLog {
 public:
  // Opens path anew (0600, its folder made 0700 when missing) and points
  // descriptors 1 and 2 at it. On failure nothing is redirected and error()
  // says why.
  explicit LibraryLog(const std::string& path);
  // Puts descriptors 1 and 2 back.
  ~LibraryLog();
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;

  bool ok() const { return savedOut_ >= 0; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // The original standard output and error, as descriptors and as a
  // line-buffered stream for messages (stderr itself when not redirected).
  int terminalOut() const { return savedOut_ >= 0 ? savedOut_ : 1; }
  int terminalErr() const { return savedErr_ >= 0 ? savedErr_ : 2; }
  FILE* messages() const { return messages_ != nullptr ? messages_ : stderr; }

 private:
  std::string path_;
  std::string error_;
  int savedOut_ = -1;
  int savedErr_ = -1;
  FILE* messages_ = nullptr;
};

// "<state folder>/silonnxlib/<program>.log": $XDG_STATE_HOME, else
// ~/.local/state, else the temporary folder.
std::string DefaultLogPath(const std::string& program);
