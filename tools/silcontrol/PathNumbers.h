// The library's path numbers.
#pragma once

constexpr int kMicPath = 0;
constexpr int kSpeakerPath = 1;
