/*
 * Adds the runner's scope to each report and hands it to the zel report functions. Where there is
 * a prefix, it is joined with the text in a local string that lives until the call returns. The
 * number just before the text matches the count of arguments after it, 0 or 1.
 */
#include "DTLN-onnx-reports.h"

#include <string>

namespace dtln_reports {

void Assert(const wchar_t* file, int line, const wchar_t* prefix, const wchar_t* text) {
  const std::wstring message = std::wstring(prefix) + text;
  zel::ReportAssertion(file, line, kRunnerScope, 0, message.c_str());
}

void AssertValue(const wchar_t* file, int line, const wchar_t* prefix, const wchar_t* text, int value) {
  // The joined string is itself the format, so a percent sign in the prefix would be read as one
  // too.
  const std::wstring format = std::wstring(prefix) + text;
  zel::ReportAssertion(file, line, kRunnerScope, 1, format.c_str(), value);
}

void Com(const wchar_t* file, int line, const wchar_t* prefix, const wchar_t* text, int32_t hr) {
  const std::wstring message = std::wstring(prefix) + text;
  zel::ReportCom(file, line, kRunnerScope, hr, 0, message.c_str());
}

void Result(const wchar_t* file, int line, int32_t code, const wchar_t* text) {
  zel::ReportResult(file, line, kRunnerScope, code, 0, text);
}

void Trace(const wchar_t* file, int line, const wchar_t* format, const wchar_t* argument) {
  zel::RuntimeTrace(file, line, 0, kRunnerScope, 1, format, argument);
}

void TraceValue(const wchar_t* file, int line, const wchar_t* format, uint32_t argument) {
  zel::RuntimeTrace(file, line, 0, kRunnerScope, 1, format, argument);
}

void TraceText(const wchar_t* file, int line, const wchar_t* text) {
  zel::RuntimeTrace(file, line, 0, kRunnerScope, 0, text);
}

}  // namespace dtln_reports
