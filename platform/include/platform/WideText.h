// Conversions between UTF-8 and the platform's wide strings (UTF-32 here),
// independent of the process locale.
#pragma once

#include <string>

namespace platform {

std::wstring WidenUtf8(const std::string& text);
std::string NarrowUtf8(const std::wstring& text);

}  // namespace platform
