#include "capability/InstructionSet.h"

#include <cstring>

#include "platform/Cpuid.h"

namespace {

constexpr uint32_t kExtendedBase = 0x80000000u;
constexpr uint32_t kBrandLastLeaf = 0x80000004u;
// A real processor reports a few dozen leaves; a garbage count (a hypervisor
// or a broken source) must not make the library record billions of them.
constexpr uint32_t kMaxLeavesPerRange = 256;

InstructionSet::InstructionSet_Internal::Leaf Query(platform::Cpuid& source, uint32_t leaf) {
  const platform::CpuidRegisters r = source.query(leaf, 0);
  return {r.eax, r.ebx, r.ecx, r.edx};
}

// Little-endian register bytes taken as text up to the first zero byte.
std::string TextOf(const uint32_t* words, size_t count) {
  std::string bytes(count * 4, '\0');
  for (size_t i = 0; i < count; ++i) {
    for (size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
  }
  return bytes.substr(0, std::strlen(bytes.c_str()));
}

}  // namespace

InstructionSet::InstructionSet_Internal::InstructionSet_Internal(platform::Cpuid& source) {
  const Leaf leaf0 = Query(source, 0);
  highestStandardLeaf = static_cast<int32_t>(leaf0.eax);
  if (highestStandardLeaf >= 0) {
    const uint32_t last = static_cast<uint32_t>(highestStandardLeaf);
    for (uint32_t i = 0; i <= last && i < kMaxLeavesPerRange; ++i) standardLeaves.push_back(Query(source, i));
  }
  const uint32_t vendorWords[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
  vendor = TextOf(vendorWords, 3);

  const Leaf ext0 = Query(source, kExtendedBase);
  highestExtendedLeaf = static_cast<int32_t>(ext0.eax);
  extendedLeaves.push_back(ext0);
  for (uint32_t i = kExtendedBase + 1; i <= ext0.eax && i - kExtendedBase < kMaxLeavesPerRange; ++i) {
    extendedLeaves.push_back(Query(source, i));
  }

  if (ext0.eax >= kBrandLastLeaf) {
    uint32_t words[12];
    for (size_t k = 0; k < 3; ++k) {
      const Leaf& l = extendedLeaves[2 + k];
      words[k * 4 + 0] = l.eax;
      words[k * 4 + 1] = l.ebx;
      words[k * 4 + 2] = l.ecx;
      words[k * 4 + 3] = l.edx;
    }
    brand = TextOf(words, 12);
  }
}

InstructionSet::InstructionSet_Internal::~InstructionSet_Internal() = default;

// Built during the library's static initialisation; nothing can be installed
// before that, so this is always the real processor.
const InstructionSet::InstructionSet_Internal InstructionSet::CPU_Rep(platform::cpuid());

std::string InstructionSet::VendorString() { return CPU_Rep.vendor; }
std::string InstructionSet::BrandString() { return CPU_Rep.brand; }
