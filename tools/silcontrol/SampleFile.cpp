/*
 * Finds the test sample in the temporary folder and tells when a new recording has been completely
 * written. A SampleWatch must be built before the recording starts, since its first look is the
 * state that later ones are compared with. Written() is meant to be called repeatedly, and each
 * call moves last_ forward.
 */
#include "SampleFile.h"

#include <cmath>
#include <vector>

#include "engine/EngineLimits.h"
#include "platform/Folders.h"
#include "platform/WideText.h"

namespace {

// GetAudioSampleProps reports samples / rate in single precision.
constexpr float kLengthTolerance = 0.01f;

}  // namespace

std::string SamplePath() {
  platform::Folders& folders = platform::folders();
  // The first call only asks for the length; zero means failure and gives an empty path.
  const unsigned needed = folders.getTempPath(0, nullptr);
  std::vector<wchar_t> temp(needed + 1, L'\0');
  if (needed == 0 || folders.getTempPath(static_cast<unsigned>(temp.size()), temp.data()) == 0) return "";
  return platform::NarrowUtf8(temp.data()) + platform::NarrowUtf8(kSampleFileName);
}

bool SampleWatch::Stamp::operator==(const Stamp& o) const {
  return exists == o.exists && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
         size == o.size;
}

// Members are initialised in the order of their declaration: Look() needs path_ to be set already.
SampleWatch::SampleWatch() : path_(SamplePath()), before_(Look()), last_(before_) {}

SampleWatch::Stamp SampleWatch::Look() const {
  Stamp s;
  struct stat st;
  if (!path_.empty() && stat(path_.c_str(), &st) == 0) {
    s.exists = true;
    s.mtime = st.st_mtim;
    s.size = st.st_size;
  }
  return s;
}

bool SampleWatch::Written(SilLibrary& lib) {
  const Stamp now = Look();
  // With stamps A before the recording, then B, C, C, only the look that finds C again counts as
  // settled.
  const bool settled = now.exists && !(now == before_) && now == last_;
  last_ = now;
  if (!settled) return false;
  float seconds = 0.0f;
  // A length of 29.995 s passes, 29.98 s does not.
  return lib.GetAudioSampleProps(&seconds) == 0 && std::fabs(seconds - kSampleSeconds) < kLengthTolerance;
}
