// The runtime's trace object: one line per report on standard error,
// "<unit>(<line>): [<scope>] level <level>: <text>", and a copy of every line
// to the test sink when one is installed.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>

#include "zelrt/zelrt.h"

namespace zelrt {

class TraceWriter final : public zel::IZELTrace {
 public:
  void Write(const wchar_t* sourcePath, int32_t line, int32_t level, const wchar_t* scope, const wchar_t* format,
             va_list* args) override;
  const wchar_t* ResultText(int32_t code) override;

  void SetSink(zel::ZELTraceSink sink, void* context);

 private:
  // Keeps lines whole when several threads write at once, and serialises sink calls.
  std::mutex mutex_;
  zel::ZELTraceSink sink_ = nullptr;
  void* sinkContext_ = nullptr;
};

// The one trace object of the runtime.
TraceWriter& traceWriter();

}  // namespace zelrt
