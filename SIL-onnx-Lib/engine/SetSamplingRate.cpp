#include "engine/CSILonnxLib.h"
#include "engine/ProfileSettings.h"

int CSILonnxLib::SetSamplingRate(int rate) {
  if (rate != kProfile1Rate && rate != kProfile2Rate) return -3;
  const ProfileSizes sizes = ProfileSizesForRate(Profiles(), rate);
  {
    // Written together: a path restarting now takes either profile whole.
    std::lock_guard<std::mutex> guard(profileMutex);
    sampleRate = rate;
    // The model type stays: the threads choose the profile 2 model by the rate.
    blockLen = sizes.blockLen;
    blockShift = sizes.blockShift;
    useHann = sizes.useHann;
  }
  micRestart = true;
  spkrRestart = true;
  return 0;
}
