// Library set-up entry points. The library has no threads of its own: every
// call runs on its caller's thread, so the thread count is only validated.
#include <cpuid.h>

#include <cstring>

#include "ippANS.h"

extern "C" {

IppStatus ippInit(void) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return ippStsNonIntelCpu;
  char vendor[12];
  std::memcpy(vendor + 0, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  return std::memcmp(vendor, "GenuineIntel", 12) == 0 ? ippStsNoErr : ippStsNonIntelCpu;
}

IppStatus ippSetNumThreads(int numThr) { return numThr <= 0 ? ippStsSizeErr : ippStsNoErr; }

}  // extern "C"
