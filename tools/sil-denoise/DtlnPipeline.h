// A DTLN runner (model type 1) over a whole signal on two threads: a hop's
// time-domain stage does not feed the next hop's spectral stage, so the
// spectral stage of hop k + 1 runs on a thread of its own while the time
// stage of hop k runs on the caller's. The blocks between them pass through
// a ring; each stage sees its hops in order, so the output is bit for bit
// that of one ProcessV1_0 call per hop. For offline use: both threads keep a
// core busy (they spin briefly rather than sleep between hops).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class DTLNRunner;

class DtlnPipeline {
 public:
  // depth: how many blocks the spectral stage may run ahead.
  explicit DtlnPipeline(DTLNRunner& runner, size_t depth = 16);
  ~DtlnPipeline();
  DtlnPipeline(const DtlnPipeline&) = delete;
  DtlnPipeline& operator=(const DtlnPipeline&) = delete;

  // Processes `hops` hops of in (hops * block_shift samples) into out.
  // progress(hopsDone) is called on the caller's thread every few hops. The
  // first failure ends the run: its result, and the hop in *failedHop.
  int32_t Run(const float* in, float* out, size_t hops, const std::function<void(size_t)>& progress,
              size_t* failedHop);

 private:
  DTLNRunner& runner_;
  size_t depth_;
  float* blocks_ = nullptr;  // depth_ blocks of block_len floats, 64-byte aligned
};
