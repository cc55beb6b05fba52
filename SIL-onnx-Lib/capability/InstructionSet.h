// Processor identification, taken once while the library is loaded.
//
// Only the vendor and brand texts are used by the rest of the library; no
// feature bit decides anything. Both accessors may be called from any thread
// once the library is loaded: the instance is built during static
// initialisation and never changes afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class Cpuid;
}

class InstructionSet {
 public:
  // The 12-character vendor identification ("GenuineIntel", "AuthenticAMD").
  static std::string VendorString();
  // The brand text, leading blanks kept; empty when the processor has no
  // brand leaves.
  static std::string BrandString();

  // The CPUID leaves as read once; immutable after construction. Built from
  // any CPUID source so tests can feed it simulated leaves.
  class InstructionSet_Internal {
   public:
    struct Leaf {
      uint32_t eax;
      uint32_t ebx;
      uint32_t ecx;
      uint32_t edx;
    };

    explicit InstructionSet_Internal(platform::Cpuid& source);
    virtual ~InstructionSet_Internal();

    int32_t highestStandardLeaf = 0;   // EAX of leaf 0
    int32_t highestExtendedLeaf = 0;   // EAX of leaf 0x80000000
    std::string vendor;
    std::string brand;
    std::vector<Leaf> standardLeaves;  // leaves 0 .. highestStandardLeaf
    std::vector<Leaf> extendedLeaves;  // leaves 0x80000000 .. highestExtendedLeaf
  };

 private:
  static const InstructionSet_Internal CPU_Rep;
};
