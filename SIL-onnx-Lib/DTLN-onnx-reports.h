// Reports of the model runner: every line goes to the trace under the scope
// "DTLN-onnx" from a source file of the unit (its name starts "DTLN-onnx").
// Messages are the call site's prefix ("InitV1_0() - ", "ProcessV1_1() - ")
// followed by the text; composed here so the trace takes them unchanged.
#pragma once

#include <cstdint>

#include "zel/Report.h"

constexpr const wchar_t* kRunnerScope = L"DTLN-onnx";

namespace dtln_reports {

// "Assertion failed:" + prefix + text.
void Assert(const wchar_t* file, int line, const wchar_t* prefix, const wchar_t* text);
// The same with text formatted with one int ("%d").
void AssertValue(const wchar_t* file, int line, const wchar_t* prefix, const wchar_t* text, int value);
// "COM failed, HR = 0x%0X:" + prefix + text; only for a failing hr.
void Com(const wchar_t* file, int line, const wchar_t* prefix, const wchar_t* text, int32_t hr);
// "ZEL_ERROR %d : %s: " + text.
void Result(const wchar_t* file, int line, int32_t code, const wchar_t* text);
// A plain trace with one wide string argument ("%ls").
void Trace(const wchar_t* file, int line, const wchar_t* format, const wchar_t* argument);
// A plain trace with one unsigned argument (for "%#010x").
void TraceValue(const wchar_t* file, int line, const wchar_t* format, uint32_t argument);
// A plain trace without arguments.
void TraceText(const wchar_t* file, int line, const wchar_t* text);

}  // namespace dtln_reports

#define DTLN_ASSERT(prefix, text) dtln_reports::Assert(ZEL_SOURCE, __LINE__, prefix, text)
#define DTLN_ASSERT_VALUE(prefix, text, value) \
  dtln_reports::AssertValue(ZEL_SOURCE, __LINE__, prefix, text, value)
#define DTLN_COM(prefix, text, hr) dtln_reports::Com(ZEL_SOURCE, __LINE__, prefix, text, hr)
#define DTLN_RESULT(code, text) dtln_reports::Result(ZEL_SOURCE, __LINE__, code, text)
#define DTLN_TRACE(format, argument) dtln_reports::Trace(ZEL_SOURCE, __LINE__, format, argument)
#define DTLN_TRACE_VALUE(format, argument) dtln_reports::TraceValue(ZEL_SOURCE, __LINE__, format, argument)
#define DTLN_TRACE_TEXT(text) dtln_reports::TraceText(ZEL_SOURCE, __LINE__, text)
