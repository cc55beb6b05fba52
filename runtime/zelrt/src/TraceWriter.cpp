/*
 * Turns each report into one UTF-8 line on standard error and hands its parts to the sink, if one
 * is set. The text is expanded and joined before the lock is taken, so the mutex covers just the
 * output, the sink call and changes of sink.
 */
#include "TraceWriter.h"

#include <cstdio>
#include <string>

#include "ResultText.h"
#include "platform/WideText.h"
#include "zelrt/WindowsFormat.h"

namespace zelrt {
namespace {

// The last component of a path, either separator.
const wchar_t* SourceUnit(const wchar_t* path) {
  if (path == nullptr) return L"";
  const wchar_t* unit = path;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    // Both separators count: a/b\c.cpp gives c.cpp, and a path ending in a separator gives an
    // empty name.
    if (*p == L'/' || *p == L'\\') unit = p + 1;
  }
  return unit;
}

}  // namespace

void TraceWriter::Write(const wchar_t* sourcePath, int32_t line, int32_t level, const wchar_t* scope,
                        const wchar_t* format, va_list* args) {
  std::wstring text;
  if (format != nullptr) text = args != nullptr ? zel::FormatWindowsWide(format, *args) : std::wstring(format);
  const wchar_t* unit = SourceUnit(sourcePath);
  if (scope == nullptr) scope = L"";

  const std::string out = platform::NarrowUtf8(std::wstring(unit) + L"(" + std::to_wstring(line) + L"): [" + scope +
                                               L"] level " + std::to_wstring(level) + L": " + text + L"\n");
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  if (sink_ != nullptr) {
    // The record points into locals and the caller's strings, so a sink must copy what it wants to
    // keep. The mutex is held here, which is why a sink must not write trace lines.
    const zel::ZELTraceRecord record{unit, line, level, scope, text.c_str()};
    sink_(sinkContext_, &record);
  }
}

const wchar_t* TraceWriter::ResultText(int32_t code) { return zelrt::ResultText(code); }

void TraceWriter::SetSink(zel::ZELTraceSink sink, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = sink;
  sinkContext_ = context;
}

TraceWriter& traceWriter() {
  static TraceWriter instance;
  return instance;
}

}  // namespace zelrt
