// Connects the virtual microphone and speaker through the runtime named on
// the command line and then waits to be killed, so a test can leave their
// modules behind as a crashed process would.
#include <unistd.h>

#include <cstdio>

#include "VirtualAudioRuntime.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  siltest::VirtualAudioRuntime runtime(argv[1]);
  zel::IZELVirtualAudioManager* manager = nullptr;
  zel::IZELVirtualAudioDevice* mic = nullptr;
  zel::IZELVirtualAudioDevice* speaker = nullptr;
  if (runtime.create() == nullptr || runtime.create()(zel::ZEL_RUNTIME_VERSION, 0, &manager) != zel::ZEL_OK ||
      manager->OpenVirtualMicrophone(&mic) != zel::ZEL_OK ||
      manager->OpenVirtualSpeaker(&speaker) != zel::ZEL_OK ||
      mic->SetStatus(zel::ZEL_VAS_CONNECTED) != zel::ZEL_OK ||
      speaker->SetStatus(zel::ZEL_VAS_CONNECTED) != zel::ZEL_OK)
    return 1;
  std::printf("connected\n");
  std::fflush(stdout);
  for (;;) pause();
}
