// Windows wide-printf formats translated for the C library.
#include <gtest/gtest.h>

#include "zelrt/WindowsFormat.h"

namespace {

// In a wide Windows format %s and %c take wide arguments and %S and %C narrow ones, while the C
// library takes %s as narrow, so %s becomes %ls and %S becomes %s. Flags, width and precision pass
// through.
TEST(WindowsFormat, TranslatesTextConversions) {
  struct Case {
    const wchar_t* windows;
    const wchar_t* glibc;
  } const cases[] = {
      {L"%s", L"%ls"},           {L"%S", L"%s"},         {L"%hs", L"%s"},         {L"%ls", L"%ls"},
      {L"%ws", L"%ls"},          {L"%c", L"%lc"},        {L"%C", L"%c"},          {L"%hc", L"%c"},
      {L"%wc", L"%lc"},          {L"%-10s|", L"%-10ls|"}, {L"%.*S", L"%.*s"},     {L"%I64d", L"%lld"},
      {L"%I64X", L"%llX"},       {L"%I32u", L"%u"},      {L"%Iu", L"%zu"},        {L"%0X", L"%0X"},
      {L"%6.2f", L"%6.2f"},      {L"%lld %hd", L"%lld %hd"}, {L"100%% %s", L"100%% %ls"}, {L"plain", L"plain"},
      {L"end %", L"end %"},      {L"", L""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(zel::TranslateWindowsFormat(cases[i].windows), cases[i].glibc) << "case " << i;
  }
}

// Gathers the variable arguments into the va_list that FormatWindowsWide takes, which a test
// cannot build inline.
std::wstring Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = zel::FormatWindowsWide(format, args);
  va_end(args);
  return text;
}

TEST(WindowsFormat, PrintsAsWindowsWould) {
  EXPECT_EQ(Format(L"%s/%S/%c/%C", L"wide", "narrow", L'w', 'n'), L"wide/narrow/w/n");
  EXPECT_EQ(Format(L"0x%0X", 0x887A0002u), L"0x887A0002");
  // The value does not fit in 32 bits, so a conversion that lost its 64-bit size would print
  // another number.
  EXPECT_EQ(Format(L"%I64d", static_cast<long long>(-5000000000)), L"-5000000000");
  EXPECT_EQ(Format(nullptr), L"");
}

}  // namespace
