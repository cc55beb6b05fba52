// Processor identification from simulated CPUID leaves.
#include <gtest/gtest.h>

#include <string>

#include "capability/InstructionSet.h"
#include "platform/Cpuid.h"
#include "platform/sim/CpuidWorld.h"

namespace {

using Internal = InstructionSet::InstructionSet_Internal;
using platform::sim::CpuidWorld;

// Four ASCII characters as one little-endian register.
constexpr uint32_t Reg(const char (&s)[5]) {
  // The first character lands in the lowest byte: "Genu" becomes 0x756E6547. The casts to unsigned
  // char keep a character above 0x7F from spreading its sign over the upper bytes.
  return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

TEST(InstructionSet, VendorIsEbxEdxEcxInThatOrder) {
  CpuidWorld cpu;
  // EAX, EBX, ECX, EDX as the processor answers leaf 0.
  cpu.setLeaf(0, {0x16, Reg("Genu"), Reg("ntel"), Reg("ineI")});
  EXPECT_EQ(Internal(cpu).vendor, "GenuineIntel");

  cpu.setLeaf(0, {0x16, Reg("Ab\0\0"), Reg("zzzz"), Reg("yyyy")});
  EXPECT_EQ(Internal(cpu).vendor, "Ab") << "vendor text ends at its first zero byte";
}

TEST(InstructionSet, RecordsEveryStandardAndExtendedLeaf) {
  CpuidWorld cpu;
  // With 3 as the highest leaf, leaves 0 to 3 are recorded, so the index equals the leaf number.
  // Extended leaves run from 0x80000000 to 0x80000006, which makes seven entries with the last at
  // index 6.
  cpu.setVendorLeaf(3, "AuthenticAMD");
  cpu.setLeaf(2, {0x22, 0, 0, 0});
  cpu.setHighestExtendedLeaf(0x80000006u);
  cpu.setLeaf(0x80000006u, {0x86, 0, 0, 0});
  const Internal rep(cpu);
  EXPECT_EQ(rep.highestStandardLeaf, 3);
  ASSERT_EQ(rep.standardLeaves.size(), 4u);
  EXPECT_EQ(rep.standardLeaves[2].eax, 0x22u);
  EXPECT_EQ(rep.highestExtendedLeaf, static_cast<int32_t>(0x80000006u));
  ASSERT_EQ(rep.extendedLeaves.size(), 7u);
  EXPECT_EQ(rep.extendedLeaves[6].eax, 0x86u);
  // The highest leaf is read just once, and the one past it is not asked for.
  EXPECT_EQ(cpu.queries(3), 1);
  EXPECT_EQ(cpu.queries(4), 0);

  // A negative highest standard leaf records nothing; leaf 0x80000000 is
  // recorded even when it reports no extended leaves.
  CpuidWorld odd;
  // As a signed 32-bit number this highest leaf is negative.
  odd.setVendorLeaf(0x80000001u, "GenuineIntel");
  odd.setHighestExtendedLeaf(0);
  const Internal oddRep(odd);
  EXPECT_TRUE(oddRep.standardLeaves.empty());
  EXPECT_EQ(oddRep.extendedLeaves.size(), 1u);
  EXPECT_EQ(oddRep.brand, "");
}

TEST(InstructionSet, BrandFromLeaves80000002To4) {
  // Three leaves of four 4-byte registers give 48 bytes. A text that fills them has no closing
  // zero, so the reader has to stop at the length.
  const std::string full48(48, 'X');
  struct Case {
    uint32_t highestExtended;
    std::string brandBytes;
    std::string expected;
  };
  const Case cases[] = {
      {0x80000004u, "Some CPU @ 3.0GHz", "Some CPU @ 3.0GHz"},
      {0x80000003u, "Some CPU @ 3.0GHz", ""},                 // no brand leaves: empty
      {0x80000004u, full48, full48},                           // 48 bytes, no zero: all of them
      {0x80000008u, "   Leading blanks kept", "   Leading blanks kept"},
      {0x80000004u, std::string("Cut\0here", 8), "Cut"},
      {0x80000004u, "", ""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    CpuidWorld cpu;
    cpu.setVendorLeaf(1, "GenuineIntel");
    cpu.setHighestExtendedLeaf(cases[i].highestExtended);
    cpu.setBrandLeaves(cases[i].brandBytes);
    const Internal rep(cpu);
    EXPECT_EQ(rep.brand, cases[i].expected) << "case " << i;
    EXPECT_EQ(rep.brand.size(), cases[i].expected.size()) << "case " << i;
  }
}

TEST(InstructionSet, StaticInstanceIsTheRealProcessor) {
  const Internal fresh(platform::linuxCpuid());
  EXPECT_EQ(InstructionSet::VendorString(), fresh.vendor);
  EXPECT_EQ(InstructionSet::BrandString(), fresh.brand);
  // Three registers of four characters each.
  EXPECT_EQ(InstructionSet::VendorString().size(), 12u);
}

}  // namespace
