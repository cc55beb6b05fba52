#include "engine/SettingNumber.h"

#include <locale>
#include <sstream>

namespace {

template <typename T>
bool Extract(const std::string& text, T& value) {
  // The whole text is read: a hop of 1024 must not come out as 102.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> value;
  return !in.fail();
}

}  // namespace

bool ReadSettingInt(const std::string& text, int& value) {
  value = 0;
  if (!Extract(text, value)) {
    value = 0;
    return false;
  }
  return true;
}

bool ReadSettingFloat(const std::string& text, float& value) {
  float read = 0.0f;
  if (!Extract(text, read)) return false;
  value = read;
  return true;
}
