#include "engine/CSILonnxLib.h"

// The streams, the virtual devices and the path threads join here with the
// stream processing. Until then a path never comes up (-1 after the checks a
// start makes) and a stop finds no stream to take down.
int CSILonnxLib::StartMicPath() {
  if (disabled || !micEndpointFound) return -1;
  return -1;  // no stream yet
}

int CSILonnxLib::StartSpkrPath() {
  if (disabled || !spkrEndpointFound) return -1;
  return -1;  // no stream yet
}

int CSILonnxLib::StopMicPath() { return 0; }

int CSILonnxLib::StopSpkrPath() { return 0; }
