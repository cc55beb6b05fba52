// The processor's CPUID instruction.
#pragma once

#include <cstdint>

namespace platform {

struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

class Cpuid {
 public:
  virtual ~Cpuid() = default;
  // CPUID with EAX = leaf and ECX = subleaf.
  virtual CpuidRegisters query(uint32_t leaf, uint32_t subleaf) = 0;
};

// The installed backend, or the Linux one when none is installed.
Cpuid& cpuid();
// nullptr restores the Linux backend. Not thread-safe.
void installCpuid(Cpuid* backend);
Cpuid& linuxCpuid();

}  // namespace platform
