// Failure reports as composed and written by the media runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "RuntimeLoaderFixture.h"
#include "TraceCapture.h"
#include "zel/Report.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct ReportCase {
  const char* name;
  // A callable, because each case passes its own number and types of variadic arguments, which a
  // table could not hold as data.
  std::function<void()> report;
  const wchar_t* expected;
};

TEST(Report, WritesExactComposedLines) {
  // The number before the format says how many arguments follow. With 0 the text is taken as it
  // stands, so a %d in it survives; with 1 or more it is expanded. The prefix is joined on
  // separately, which is why a rejected format still leaves "Assertion failed:" in the line.
  const ReportCase cases[] = {
      {"assertion without arguments",
       [] { zel::ReportAssertion(ZEL_SOURCE, 10, L"dspmath", 0, L"initFFT() - check if the proper IPP DLL is available"); },
       L"Assertion failed:initFFT() - check if the proper IPP DLL is available"},
      {"assertion with 0",
       [] { zel::ReportAssertion(ZEL_SOURCE, 11, L"DTLN-onnx", 1, L"InitV1_1() - Invalid block_len: %d", 0); },
       L"Assertion failed:InitV1_1() - Invalid block_len: 0"},
      {"assertion with -3",
       [] { zel::ReportAssertion(ZEL_SOURCE, 12, L"DTLN-onnx", 1, L"InitV1_0() - Invalid fftLen: %d", -3); },
       L"Assertion failed:InitV1_0() - Invalid fftLen: -3"},
      {"assertion with count 0 leaves %d alone",
       [] { zel::ReportAssertion(ZEL_SOURCE, 13, L"DTLN-onnx", 0, L"ratio %d unchanged"); },
       L"Assertion failed:ratio %d unchanged"},
      {"COM report",
       [] {
         // The result code is a signed 32-bit value, so 0x887A0002 needs the cast and becomes
         // negative, which marks it as a failure. The report prints the same bits again as
         // hexadecimal.
         zel::ReportCom(ZEL_SOURCE, 14, L"DTLN-onnx", static_cast<int32_t>(0x887A0002u), 0,
                        L"InitV1_1() - CreateDXGIFactory() failed");
       },
       L"COM failed, HR = 0x887A0002:InitV1_1() - CreateDXGIFactory() failed"},
      {"COM report without leading zeros",
       [] { zel::ReportCom(ZEL_SOURCE, 15, L"DTLN-onnx", static_cast<int32_t>(0x80000000u), 0, L"x"); },
       L"COM failed, HR = 0x80000000:x"},
      {"result report",
       [] {
         // The report turns the code into text: 15 has a description of its own, while 9999 falls
         // back to "unknown result".
         zel::ReportResult(ZEL_SOURCE, 16, L"SIL-onnx-WASAPIPlayer", 15, 0,
                           L"SetStatus(zel::ZEL_VAS_DISCONNECTED) failed");
       },
       L"ZEL_ERROR 15 : stream must be reset: SetStatus(zel::ZEL_VAS_DISCONNECTED) failed"},
      {"result report of an unknown code",
       [] { zel::ReportResult(ZEL_SOURCE, 17, L"SIL-onnx-WASAPIPlayer", 9999, 1, L"step %d", 4); },
       L"ZEL_ERROR 9999 : unknown result: step 4"},
      {"plain trace with a narrow argument",
       [] { zel::RuntimeTrace(ZEL_SOURCE, 18, 0, L"IPPImportTable", 1, L"Failed to aquire entrypoint %S", "ippsFree"); },
       L"Failed to aquire entrypoint ippsFree"},
      {"plain trace with an ONNX Runtime message",
       [] {
         // In these wide formats %S takes a narrow string and %s a wide one, as in the Windows
         // runtime. The wide printf functions of glibc read the two the other way round, so a
         // format cannot simply be handed to them unchanged.
         zel::RuntimeTrace(ZEL_SOURCE, 19, 0, L"DTLN-onnx", 1, L"Onnxruntime API call failed - %S",
                           "Load model from x.onnx failed");
       },
       L"Onnxruntime API call failed - Load model from x.onnx failed"},
      {"plain trace without arguments is not expanded",
       [] { zel::RuntimeTrace(ZEL_SOURCE, 20, 0, L"IPPImportTable", 0, L"zel_load_library() failed to load ipp dll! %d"); },
       L"zel_load_library() failed to load ipp dll! %d"},
      {"a percent brought in by an argument is not expanded again",
       [] { zel::ReportAssertion(ZEL_SOURCE, 21, L"DTLN-onnx", 1, L"model %s", L"100%d%s.onnx"); },
       L"Assertion failed:model 100%d%s.onnx"},
      {"a rejected format leaves the prefix alone",
       [] { zel::ReportAssertion(ZEL_SOURCE, 22, L"DTLN-onnx", 1, L"bad %", 1); },
       L"Assertion failed:"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].name);
    // A new capture for each case, so that lines from an earlier case cannot satisfy a later one.
    TraceCapture capture;
    // Reports are dropped when no runtime is loaded, so without this check a missing runtime would
    // look like a wrong message.
    ASSERT_TRUE(capture.ready());
    cases[i].report();
    // ElementsAre also fixes the number of lines: a report written twice or split in two would
    // fail.
    EXPECT_THAT(capture.lines(), ElementsAre(cases[i].expected));
  }
}

TEST(Report, CarriesUnitLineLevelAndScope) {
  TraceCapture capture;
  ASSERT_TRUE(capture.ready());
  // Kept in a constant so that the report and the comparison use the same number, however the file
  // is edited.
  const int line = __LINE__;
  zel::ReportAssertion(ZEL_SOURCE, line, L"dspmath", 0, L"m");
  const auto records = capture.records();
  // Must stop the test on an empty list, since records[0] is read next.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].unit, L"report_test.cpp");
  EXPECT_EQ(records[0].line, line);
  EXPECT_EQ(records[0].level, 0);
  EXPECT_EQ(records[0].scope, L"dspmath");
}

TEST(Report, SuccessfulHresultMakesNoReport) {
  TraceCapture capture;
  ASSERT_TRUE(capture.ready());
  // The sign decides, as usual for an HRESULT: 1 and 0 are both successes, return false and write
  // nothing.
  EXPECT_FALSE(zel::ReportCom(ZEL_SOURCE, 1, L"DTLN-onnx", 1, 0, L"m"));
  EXPECT_FALSE(zel::ReportCom(ZEL_SOURCE, 1, L"DTLN-onnx", 0, 0, L"m"));
  EXPECT_TRUE(zel::ReportCom(ZEL_SOURCE, 1, L"DTLN-onnx", -1, 0, L"m"));
  // One line after three calls shows that the two successes wrote none; -1 prints as 0xFFFFFFFF.
  EXPECT_THAT(capture.lines(), ElementsAre(L"COM failed, HR = 0xFFFFFFFF:m"));
}

TEST(Report, DroppedWithoutRuntime) {
  RuntimeLoader refusing(L"-");
  ScopedRuntimeLoader scope(refusing);
  zel::ReportAssertion(ZEL_SOURCE, 1, L"dspmath", 0, L"m");
  zel::ReportResult(ZEL_SOURCE, 2, L"dspmath", 15, 0, L"m");
  // The return value still tells the caller about the failure, even though the text goes nowhere.
  EXPECT_TRUE(zel::ReportCom(ZEL_SOURCE, 3, L"dspmath", -5, 0, L"m"));
  zel::RuntimeTrace(ZEL_SOURCE, 4, 0, L"dspmath", 1, L"%S", "m");
  EXPECT_EQ(zel::GetRuntimeTrace(), nullptr);
  // Both names are tried for every report; nothing stays loaded.
  EXPECT_GT(refusing.runtimeLoads.load(), 0);
  // An odd count would mean that some attempt gave up between the tries it has to make in pairs.
  EXPECT_EQ(refusing.runtimeLoads.load() % 2, 0);
  EXPECT_EQ(zel::ZELFactoryHelper::instance().module(), nullptr);
}

TEST(Report, MessageAndPrefixHelpers) {
  // A count of 0 or less returns the format unexpanded, so no argument is read that was not
  // passed.
  EXPECT_EQ(zel::FormatReportMessage(0, L"v %d"), L"v %d");
  EXPECT_EQ(zel::FormatReportMessage(-1, L"v %d"), L"v %d");
  EXPECT_EQ(zel::FormatReportMessage(1, L"v %d", 7), L"v 7");
  EXPECT_EQ(zel::AssertionPrefix(true), L"");
  EXPECT_EQ(zel::AssertionPrefix(false), L"Assertion failed:");
  EXPECT_EQ(zel::FormatWideArgs(L"ZEL_ERROR %d : %s: ", 13, L""), L"ZEL_ERROR 13 : : ");
  // Longer than any first guess of the buffer size.
  const std::wstring longText(5000, L'x');
  // The result has 5002 characters, so the formatter has to grow its buffer instead of cutting the
  // text.
  EXPECT_EQ(zel::FormatWideArgs(L"[%s]", longText.c_str()), L"[" + longText + L"]");
}

}  // namespace
