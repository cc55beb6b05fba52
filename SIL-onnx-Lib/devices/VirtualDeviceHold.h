// The run's hold on the media runtime's virtual devices. The runtime keeps a
// virtual microphone or speaker in the system while any device object of its
// kind is connected; the stream players connect and let go of theirs at
// every path restart (a rate or device change, a test sample), so the engine
// holds one connected object of each kind from the first path start of a
// run to the shutdown. Applications recording "Orvane Virtual Microphone"
// keep their device through every restart.
//
// Host thread only.
#pragma once

#include <cstdint>

#include "zelrt/zelrt.h"

class VirtualDeviceHold {
 public:
  VirtualDeviceHold() = default;
  ~VirtualDeviceHold();
  VirtualDeviceHold(const VirtualDeviceHold&) = delete;
  VirtualDeviceHold& operator=(const VirtualDeviceHold&) = delete;

  // Connects a device object of the kind when none is held: 0 (also when one
  // is held already); ZEL_ERROR_IN_USE when another live process holds the
  // devices; ZEL_ERROR_NOT_AVAILABLE without the runtime; otherwise the
  // runtime's failing result. A failure holds nothing of that kind.
  int32_t Hold(bool microphone);
  bool holds(bool microphone) const { return (microphone ? mic_ : speaker_) != nullptr; }
  // Disconnects and gives back everything held (the runtime removes the
  // devices when no other object of theirs is connected).
  void Release();

 private:
  zel::IZELVirtualAudioManager* manager_ = nullptr;
  zel::IZELVirtualAudioDevice* mic_ = nullptr;
  zel::IZELVirtualAudioDevice* speaker_ = nullptr;
  bool runtimeHeld_ = false;
};
