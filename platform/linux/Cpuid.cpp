#include "platform/Cpuid.h"

#include <cpuid.h>

namespace platform {
namespace {

class LinuxCpuid final : public Cpuid {
 public:
  CpuidRegisters query(uint32_t leaf, uint32_t subleaf) override {
    CpuidRegisters r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  }
};

Cpuid* g_installed = nullptr;

}  // namespace

Cpuid& linuxCpuid() {
  // Never destroyed: the library's own static objects use it while the process ends.
  static LinuxCpuid& instance = *new LinuxCpuid();
  return instance;
}
Cpuid& cpuid() { return g_installed != nullptr ? *g_installed : linuxCpuid(); }
void installCpuid(Cpuid* backend) { g_installed = backend; }

}  // namespace platform
