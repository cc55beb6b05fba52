/*
 * Translates model type settings to numbers and back through one keyword table, so both directions
 * agree. Matching is by prefix, and the first usable row wins.
 */
#include "engine/ModelType.h"

#include <cstring>

namespace {

struct KeywordEntry {
  const char* text;
  size_t compared;  // "PHMAG" is recognised by its first four characters
  int type;
  bool profile2Only;
};

constexpr KeywordEntry kModelTypeKeywords[] = {
    {"DTLN", 4, kModelTypeDTLN, false},   {"STLN", 4, kModelTypeSTLN, false},
    {"PHMAG", 4, kModelTypePHMAG, false}, {"PMLN", 4, kModelTypePMLN, false},
    {"PM2LN", 5, kModelTypePM2LN, true},
};

}  // namespace

int ModelTypeFromText(const std::string& text, int profile, int current) {
  for (const KeywordEntry& k : kModelTypeKeywords) {
    // "PM2LN" for profile 1 skips its own row and differs from "PMLN" at the third character, so
    // current is returned.
    if (k.profile2Only && profile != 2) continue;
    if (std::strncmp(text.c_str(), k.text, k.compared) == 0) return k.type;
  }
  return current;
}

const char* ModelTypeKeyword(int type) {
  for (const KeywordEntry& k : kModelTypeKeywords) {
    if (k.type == type) return k.text;
  }
  return nullptr;
}
