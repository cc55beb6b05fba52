// Wide printf formats written in the Windows convention, translated for the
// C library here: in a wide format Windows takes "%s" and "%c" as wide text
// and "%S"/"%C" (and "%hs"/"%hc") as narrow text, while glibc's wide printf
// takes "%s"/"%c" as narrow and "%ls"/"%lc" as wide. Windows' "%ws", "%I64",
// "%I32" and "%I" are mapped too. Everything else passes unchanged, so the
// text printed is what Windows would print for the same arguments.
#pragma once

#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

namespace zel {

inline std::wstring TranslateWindowsFormat(const wchar_t* format) {
  std::wstring out;
  if (format == nullptr) return out;
  const wchar_t* p = format;
  while (*p != L'\0') {
    if (*p != L'%') {
      out.push_back(*p++);
      continue;
    }
    out.push_back(*p++);
    if (*p == L'%') {
      out.push_back(*p++);
      continue;
    }
    // Flags, width and precision pass unchanged.
    while (*p != L'\0' && std::wcschr(L"-+ #0", *p) != nullptr) out.push_back(*p++);
    while ((*p >= L'0' && *p <= L'9') || *p == L'*') out.push_back(*p++);
    if (*p == L'.') {
      out.push_back(*p++);
      while ((*p >= L'0' && *p <= L'9') || *p == L'*') out.push_back(*p++);
    }
    // Length: Windows' own sizes first, then the standard ones.
    enum { kNone, kNarrow, kWide } width = kNone;
    std::wstring length;
    if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
      length = L"ll";
      p += 3;
    } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
      p += 3;
    } else if (p[0] == L'I') {
      length = L"z";
      p += 1;
    } else if (p[0] == L'h' && (p[1] == L's' || p[1] == L'S' || p[1] == L'c' || p[1] == L'C')) {
      width = kNarrow;
      p += 1;
    } else if ((p[0] == L'l' || p[0] == L'w') &&
               (p[1] == L's' || p[1] == L'S' || p[1] == L'c' || p[1] == L'C')) {
      width = kWide;
      p += 1;
    } else {
      while (*p != L'\0' && std::wcschr(L"hlLqjzt", *p) != nullptr) length.push_back(*p++);
    }
    const wchar_t conv = *p;
    if (conv == L's' || conv == L'S' || conv == L'c' || conv == L'C') {
      if (width == kNone) width = (conv == L's' || conv == L'c') ? kWide : kNarrow;
      if (width == kWide) out.push_back(L'l');
      out.push_back(conv == L's' || conv == L'S' ? L's' : L'c');
      ++p;
      continue;
    }
    out += length;
    if (conv != L'\0') out.push_back(*p++);
  }
  return out;
}

// Wide formatted printing of a Windows-convention format into an owned
// string; a format the C library rejects (or text it cannot convert, such as
// narrow text that is not valid in the process locale) gives the empty string.
// glibc has no counting mode for wide printing, so the buffer grows until the
// text fits.
inline std::wstring FormatWindowsWide(const wchar_t* format, va_list args) {
  if (format == nullptr) return std::wstring();
  const std::wstring translated = TranslateWindowsFormat(format);
  constexpr size_t kLimit = size_t{1} << 20;
  for (size_t size = 256; size <= kLimit; size *= 2) {
    std::vector<wchar_t> buffer(size, L'\0');
    va_list copy;
    va_copy(copy, args);
    const int n = std::vswprintf(buffer.data(), size, translated.c_str(), copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < size) return std::wstring(buffer.data(), static_cast<size_t>(n));
  }
  return std::wstring();
}

}  // namespace zel
