/*
 * Answers CPUID queries from a table keyed by leaf and subleaf, and counts them per leaf. The
 * vendor and brand setters pack text into registers and store it through setLeaf; a query for an
 * entry that was not set returns default registers.
 */
#include "platform/sim/CpuidWorld.h"

#include <cstring>

namespace platform {
namespace sim {
namespace {

// Packs exactly four bytes, lowest first, as a little-endian register holds them: "Genu" becomes
// 0x756E6547.
uint32_t WordOf(const char* bytes) {
  uint32_t word = 0;
  for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(bytes[b]);
  return word;
}

}  // namespace

void CpuidWorld::setLeaf(uint32_t leaf, const CpuidRegisters& registers, uint32_t subleaf) {
  leaves_[{leaf, subleaf}] = registers;
}

void CpuidWorld::setVendorLeaf(uint32_t highestStandardLeaf, const std::string& vendor) {
  char bytes[12] = {};
  std::memcpy(bytes, vendor.data(), vendor.size() < 12 ? vendor.size() : 12);
  // CPUID spells the vendor in EBX, EDX, ECX order, so bytes 8 to 11 come before bytes 4 to 7
  // here.
  setLeaf(0, {highestStandardLeaf, WordOf(bytes), WordOf(bytes + 8), WordOf(bytes + 4)});
}

void CpuidWorld::setHighestExtendedLeaf(uint32_t highestExtendedLeaf) {
  // Starts from the stored entry so that its other registers survive.
  CpuidRegisters r = leaves_[{0x80000000u, 0}];
  r.eax = highestExtendedLeaf;
  setLeaf(0x80000000u, r);
}

void CpuidWorld::setBrandLeaves(const std::string& brand) {
  char bytes[48] = {};
  std::memcpy(bytes, brand.data(), brand.size() < 48 ? brand.size() : 48);
  for (uint32_t k = 0; k < 3; ++k) {
    const char* p = bytes + 16 * k;
    setLeaf(0x80000002u + k, {WordOf(p), WordOf(p + 4), WordOf(p + 8), WordOf(p + 12)});
  }
}

int CpuidWorld::queries(uint32_t leaf) const {
  const auto it = queries_.find(leaf);
  return it == queries_.end() ? 0 : it->second;
}

CpuidRegisters CpuidWorld::query(uint32_t leaf, uint32_t subleaf) {
  ++queries_[leaf];
  const auto it = leaves_.find({leaf, subleaf});
  return it == leaves_.end() ? CpuidRegisters{} : it->second;
}

}  // namespace sim
}  // namespace platform
