// Numbers read from the start of a setting's text, as a stream extraction
// does: leading white space skipped, an optional sign, digits; reading stops
// at the first other character. A text that does not start with a number
// (such as "NA") gives 0 and false.
#pragma once

#include <string>

bool ReadSettingInt(const std::string& text, int& value);
bool ReadSettingFloat(const std::string& text, float& value);
