/*
 * Turns a call site's format and arguments into one finished line for the runtime's trace. The
 * assertion, result and COM reports expand their message first, put a prefix in front and go
 * through TraceComposed, while direct calls to RuntimeTrace leave the expansion to the trace. The
 * trace is fetched anew for each line, and nothing is kept between calls.
 */
#include "zel/Report.h"

#include "zel/ZELFactoryHelper.h"
#include "zelrt/WindowsFormat.h"

namespace zel {
namespace {

// Hands a composed line to the trace unchanged (argument count 0), so a '%'
// that an expanded argument brought in is not expanded a second time.
void TraceComposed(const wchar_t* sourcePath, int line, const wchar_t* scope, const std::wstring& prefix,
                   const std::wstring& message) {
  const std::wstring composed = prefix + message;
  RuntimeTrace(sourcePath, line, 0, scope, 0, composed.c_str());
}

}  // namespace

void RuntimeTrace(const wchar_t* sourcePath, int line, int level, const wchar_t* scope, int argCount,
                  const wchar_t* format, ...) {
  IZELTrace* trace = GetRuntimeTrace();
  if (trace == nullptr) return;
  if (argCount > 0) {
    va_list args;
    va_start(args, format);
    trace->Write(sourcePath, line, level, scope, format, &args);
    va_end(args);
  } else {
    trace->Write(sourcePath, line, level, scope, format, nullptr);
  }
}

std::wstring FormatWide(const wchar_t* format, va_list args) { return FormatWindowsWide(format, args); }

std::wstring FormatWideArgs(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatWide(format, args);
  va_end(args);
  return text;
}

// Consumes args only when argCount > 0, after which the caller may do no more than va_end it.
// Otherwise the format is copied with its '%' intact, and a null format gives an empty string.
std::wstring FormatReportMessageV(int argCount, const wchar_t* format, va_list args) {
  if (argCount > 0) return FormatWide(format, args);
  return format != nullptr ? std::wstring(format) : std::wstring();
}

std::wstring FormatReportMessage(int argCount, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatReportMessageV(argCount, format, args);
  va_end(args);
  return text;
}

std::wstring AssertionPrefix(bool condition) { return condition ? std::wstring() : L"Assertion failed:"; }

// Tests no condition itself: each call reports, so the caller must have found the failure already.
void ReportAssertion(const wchar_t* sourcePath, int line, const wchar_t* scope, int argCount, const wchar_t* format,
                     ...) {
  va_list args;
  va_start(args, format);
  const std::wstring message = FormatReportMessageV(argCount, format, args);
  va_end(args);
  TraceComposed(sourcePath, line, scope, AssertionPrefix(false), message);
}

void ReportResult(const wchar_t* sourcePath, int line, const wchar_t* scope, int32_t code, int argCount,
                  const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring message = FormatReportMessageV(argCount, format, args);
  va_end(args);
  // Without the runtime there is neither a text for the code nor a trace.
  IZELTrace* trace = GetRuntimeTrace();
  if (trace == nullptr) return;
  const wchar_t* text = trace->ResultText(code);
  // A code the trace has no text for drops the whole report, message included.
  if (text == nullptr) return;
  TraceComposed(sourcePath, line, scope, FormatWideArgs(L"ZEL_ERROR %d : %s: ", code, text), message);
}

bool ReportCom(const wchar_t* sourcePath, int line, const wchar_t* scope, int32_t hr, int argCount,
               const wchar_t* format, ...) {
  // Success codes other than 0, such as 1, also end here, before the message is formatted.
  if (hr >= 0) return false;
  va_list args;
  va_start(args, format);
  const std::wstring message = FormatReportMessageV(argCount, format, args);
  va_end(args);
  // The cast gives %X the unsigned value it expects: hr -2147467259 prints as 0x80004005.
  TraceComposed(sourcePath, line, scope, FormatWideArgs(L"COM failed, HR = 0x%0X:", static_cast<uint32_t>(hr)),
                message);
  return true;
}

}  // namespace zel
