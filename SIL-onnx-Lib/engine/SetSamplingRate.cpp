#include "engine/CSILonnxLib.h"

int CSILonnxLib::SetSamplingRate(int rate) {
  if (rate != kProfile1Rate && rate != kProfile2Rate) return -3;
  sampleRate = rate;
  // The model type stays: the threads choose the profile 2 model by the rate.
  if (rate == kProfile2Rate) {
    blockLen = blockLen2;
    blockShift = blockShift2;
    useHann = useHann2;
  } else {
    blockLen = blockLen1;
    blockShift = blockShift1;
    useHann = useHann1;
  }
  micRestart = true;
  spkrRestart = true;
  return 0;
}
