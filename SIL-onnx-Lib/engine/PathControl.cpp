#include "engine/CSILonnxLib.h"

// The streams, the virtual devices and the path threads join here with the
// stream processing. Until then a path never comes up (-1 after the checks a
// start makes); a stop still ends the path's thread when one runs (the sample
// exports start them), so nothing outlives the kill.
int CSILonnxLib::StartMicPath() {
  if (disabled || !micEndpointFound) return -1;
  return -1;  // no stream yet
}

int CSILonnxLib::StartSpkrPath() {
  if (disabled || !spkrEndpointFound) return -1;
  return -1;  // no stream yet
}

int CSILonnxLib::StopMicPath() {
  if (micThread.IsRunning()) {
    micThread.RequestStop();
    micThread.WaitForStop();
  }
  return 0;
}

int CSILonnxLib::StopSpkrPath() {
  if (spkrThread.IsRunning()) {
    spkrThread.RequestStop();
    spkrThread.WaitForStop();
  }
  return 0;
}
