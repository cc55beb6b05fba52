// How the suppression driver component names itself among the Software
// Component devices; both compared exactly (case and length).
#pragma once

constexpr wchar_t kSuppressionDriverName[] = L"Orvane-Dynamic Audio Noise Supression";
constexpr wchar_t kSuppressionDriverManufacturer[] = L"Quillon, Inc.";
