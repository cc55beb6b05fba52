// The PCI vendor identifier of the graphics processors the product serves.
// Adapter discovery lists only adapters of this vendor, and the model runner
// counts its adapter number among the same adapters, so both must agree.
#pragma once

#include <cstdint>

constexpr uint32_t kProductGpuVendorId = 0x1002;
