// Fixed sizes and names the engine works with.
#pragma once

#include "SILonnxLib.h"

// Narrow folder and file paths (MAX_PATH): at most 259 characters and a zero.
constexpr int kPathChars = 260;
// The test-sample path: at most 510 wide characters and a zero.
constexpr int kSamplePathChars = 511;
// Narrow names a stream keeps, the files it reads and writes included (so the
// test sample's path): at most 255 bytes of UTF-8 and a zero. A file name that
// does not fit is not used at all, on the reading and the writing side alike.
constexpr int kStreamNameBytes = 256;
// Every name or identifier buffer the interface fills: 127 characters and a zero.
constexpr int kNameChars = SIL_NAME_CHARS;
// Endpoint identifiers are compared over at most this many characters.
constexpr int kIdCompareChars = 255;

// The largest hop a path processes (the output blocks hold this many samples).
constexpr int kMaxPathHop = 512;

// Sample rates of the two model profiles.
constexpr int kProfile1Rate = 16000;
constexpr int kProfile2Rate = 32000;

// The configuration: <system root>/System32/Orvane/SIL/Default.silcfg, its
// folder made a level at a time.
constexpr char kConfigParentFolder[] = "System32/Orvane";
constexpr char kConfigFolderName[] = "SIL";
constexpr char kConfigFileName[] = "Default.silcfg";
constexpr wchar_t kSampleFileName[] = L"ANSSample.wav";
// The friendly-name suffix of the library's own plumbing endpoints.
constexpr wchar_t kStreamingMarker[] = L"(Orvane Streaming Audio Device)";

// Endpoint names the stream player treats specially: the render name that
// selects the virtual microphone device, the capture name that selects the
// virtual speaker (recorded in loopback through the streaming endpoint), and
// the capture name that records the default render endpoint in loopback.
constexpr wchar_t kVirtualMicrophoneName[] = L"Orvane Virtual Microphone";
constexpr wchar_t kVirtualSpeakerName[] = L"Orvane Virtual Speaker";
constexpr wchar_t kSpeakerLoopbackName[] = L"Speaker Loopback";
