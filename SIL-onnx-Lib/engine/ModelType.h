// Model types and the keywords of the configuration that name them. The
// number selects the runner's initialiser and frame algorithm.
#pragma once

#include <string>

constexpr int kModelTypeDTLN = 1;
constexpr int kModelTypeSTLN = 2;
constexpr int kModelTypePHMAG = 4;
constexpr int kModelTypePMLN = 5;
constexpr int kModelTypePM2LN = 6;  // accepted for the 32 kHz profile only

// The model type a setting text names for profile 1 or 2, compared at the
// text's beginning (case-sensitive); current when it names none.
int ModelTypeFromText(const std::string& text, int profile, int current);

// The keyword of a model type ("PMLN"), or null for a number that names none.
const char* ModelTypeKeyword(int type);
