// How late the paths are: a click train through each path on a private
// server (PathDelay.h), at 16000 and 32000 Hz, with the configuration the
// build ships. Prints the figures; nothing is asserted (scripts/latency.sh
// runs it). --pipewire: on PipeWire's pulse server.
#include <cstdio>
#include <string>

#include "LiveRig.h"
#include "PathDelay.h"
#include "engine/EngineForTesting.h"

namespace {

int Measure(siltest::ServerKind kind, int rate) {
  ResetEngineForTesting();
  siltest::LiveRig rig(kind);
  if (!rig.ready()) {
    std::fprintf(stderr, "latency_probe: %s\n", rig.why().c_str());
    return 1;
  }
  const siltest::PathDelays d = siltest::MeasureBothPaths(rig, rate);
  ResetEngineForTesting();
  if (!d.why.empty()) {
    std::fprintf(stderr, "latency_probe: %s\n", d.why.c_str());
    return 1;
  }
  siltest::PrintPathDelays(d, kind, rate);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  const bool pipewire = argc > 1 && std::string(argv[1]) == "--pipewire";
  for (int rate : {16000, 32000})
    status |= Measure(pipewire ? siltest::ServerKind::PipeWire : siltest::ServerKind::PulseAudio, rate);
  return status;
}
