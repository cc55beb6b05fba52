// The devices the neural suppression can run on.
//
// Entry 0 is the processor (its brand, label "CPU"); entry k >= 1 is the k-th
// accepted graphics adapter of the product's GPU vendor (its description,
// label "iGPU" or "dGPU"). The position is the device index of the control
// interface; the model runner gets adapter number k - 1 for entry k.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProcessingDeviceList {
  std::vector<std::wstring> names;
  std::vector<std::wstring> labels;   // parallel to names
  std::vector<int32_t> groupIndices;  // display-library adapter index of each adapter group
  void* displayContext = nullptr;     // the display library's context; never destroyed
};

// Fills an empty list once, on the thread that builds the engine. Returns 1
// when discovery ran to its end, -1 when it stopped early (no DXGI factory, or
// the display library lacks an entry point); the list then holds the processor
// entry alone. Either way names and labels have the same length, at least 1.
int32_t EnumerateProcessingDevices(ProcessingDeviceList& list);
