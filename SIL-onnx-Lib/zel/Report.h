// Failure reports: one line handed to the media runtime's trace at level 0
// under the reporting unit's scope. A report never changes control flow; the
// caller returns its own failure value afterwards. With no media runtime the
// report is dropped.
//
// Kinds: plain trace (the call site's own format), assertion report
// ("Assertion failed:" + message), result report ("ZEL_ERROR %d : %s: " +
// message) and COM report ("COM failed, HR = 0x%0X:" + message). The message is
// the call site's format expanded with its arguments when argCount > 0, else
// taken unchanged; the composed line goes to the trace with argument count 0,
// so a '%' it carries is never expanded twice.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace zel {

// Hands one line to the runtime's trace (argument list only when argCount > 0).
void RuntimeTrace(const wchar_t* sourcePath, int line, int level, const wchar_t* scope, int argCount,
                  const wchar_t* format, ...);

// Wide formatted printing into an owned string; a format that printing
// rejects gives the empty string.
//
// Formats follow the Windows wide-printf convention, as the call sites write
// them: "%s"/"%c" take wide text (const wchar_t*, wchar_t), "%S"/"%C" and
// "%hs"/"%hc" narrow text (const char*, char); "%ls", "%ws", "%I64d" work as on
// Windows. They are translated for glibc (where "%s" is narrow and "%ls" wide)
// before printing, so the text is exactly what Windows prints. Narrow text is
// converted by the process locale; text the locale cannot convert makes the
// format fail (empty result).
std::wstring FormatWide(const wchar_t* format, va_list args);
std::wstring FormatWideArgs(const wchar_t* format, ...);

// format expanded when argCount > 0, otherwise a copy of it.
std::wstring FormatReportMessage(int argCount, const wchar_t* format, ...);
std::wstring FormatReportMessageV(int argCount, const wchar_t* format, va_list args);

// Empty when the condition holds, "Assertion failed:" when it does not.
std::wstring AssertionPrefix(bool condition);

// One-line reports for call sites; sourcePath is the reporting source file
// (ZEL_SOURCE), whose last component names the unit.
void ReportAssertion(const wchar_t* sourcePath, int line, const wchar_t* scope, int argCount,
                     const wchar_t* format, ...);
void ReportResult(const wchar_t* sourcePath, int line, const wchar_t* scope, int32_t code, int argCount,
                  const wchar_t* format, ...);
// Reports only when hr has the sign bit set; returns whether it did (true for
// every failing hr, also when the report is dropped for want of a runtime).
bool ReportCom(const wchar_t* sourcePath, int line, const wchar_t* scope, int32_t hr, int argCount,
               const wchar_t* format, ...);

}  // namespace zel

#define ZEL_WIDEN_(text) L##text
#define ZEL_WIDEN(text) ZEL_WIDEN_(text)
// The reporting source file; the build maps it to a path relative to the project.
#define ZEL_SOURCE ZEL_WIDEN(__FILE__)
