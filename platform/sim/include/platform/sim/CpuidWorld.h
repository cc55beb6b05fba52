// A simulated processor for platform::installCpuid(&world): CPUID leaves a
// test sets one by one; a leaf it did not set answers four zeros.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/Cpuid.h"

namespace platform {
namespace sim {

class CpuidWorld final : public Cpuid {
 public:
  void setLeaf(uint32_t leaf, const CpuidRegisters& registers, uint32_t subleaf = 0);
  // Leaf 0 with this highest standard leaf and the 12-character vendor text
  // in EBX, EDX, ECX.
  void setVendorLeaf(uint32_t highestStandardLeaf, const std::string& vendor);
  // Leaf 0x80000000 with the highest extended leaf, and the 48 brand bytes in
  // leaves 0x80000002..4 (text padded with zeros, cut at 48).
  void setHighestExtendedLeaf(uint32_t highestExtendedLeaf);
  void setBrandLeaves(const std::string& brand);

  // How often each leaf was asked.
  int queries(uint32_t leaf) const;

  CpuidRegisters query(uint32_t leaf, uint32_t subleaf) override;

 private:
  std::map<std::pair<uint32_t, uint32_t>, CpuidRegisters> leaves_;
  std::map<uint32_t, int> queries_;
};

}  // namespace sim
}  // namespace platform
