// The test sample the library writes ("ANSSample.wav" in the user's
// temporary folder): where it is, and when a recording has written it.
#pragma once

#include <sys/stat.h>

#include <string>

#include "SilLibrary.h"

// The length of a recording.
constexpr float kSampleSeconds = 30.0f;
// How long a recording may take to appear, from RecordAudioSample.
constexpr int kSampleWaitSeconds = 40;

// The path the library uses, by its own rule for the temporary folder.
std::string SamplePath();

// Watches the sample file from before a recording: written once its time
// stamp or size differ from then, the library reads it as a sample of
// kSampleSeconds, and two looks in a row found the same file (so that it is
// not read while being written).
class SampleWatch {
 public:
  SampleWatch();
  bool Written(SilLibrary& lib);
  const std::string& path() const { return path_; }

 private:
  struct Stamp {
    bool exists = false;
    timespec mtime{};
    off_t size = 0;
    bool operator==(const Stamp& o) const;
  };
  Stamp Look() const;

  std::string path_;
  Stamp before_;
  Stamp last_;
};
