/*
 * Feeds two whole signals to the canceller hop by hop, with one init before the first block and
 * one release after the last.
 */
#include "MicPathRun.h"

#include <algorithm>

#include "mdfaec.h"

std::vector<float> RunAsMicPath(const std::vector<float>& far, const std::vector<float>& mic, int rate,
                                int hop) {
  int usedRate = rate, usedHop = hop;
  if (aecInit(usedRate, usedHop) != 0) return {};
  // The shorter signal sets the count: 1000 and 900 samples at hop 128 give 7 blocks, 896 samples.
  const size_t blocks = std::min(far.size(), mic.size()) / static_cast<size_t>(hop);
  std::vector<float> out(mic.begin(), mic.begin() + static_cast<long>(blocks * hop));
  std::vector<float> reference(hop), nearCopy(hop);
  for (size_t b = 0; b < blocks; ++b) {
    float* block = out.data() + b * hop;
    std::copy(far.begin() + static_cast<long>(b * hop), far.begin() + static_cast<long>((b + 1) * hop),
              reference.begin());
    // The output overwrites block, so near needs its own copy.
    std::copy(block, block + hop, nearCopy.begin());
    aecProcess(reference.data(), nearCopy.data(), block);
  }
  aecfInit();
  return out;
}
