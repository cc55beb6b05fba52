// What a StartAudioNoiseSupressionProcess result means, in words for the
// panels' messages.
#pragma once

#include <string>

#include "SilLibrary.h"

// The start's documented results.
constexpr int kStartStarted = 0;
constexpr int kStartFailed = -1;  // disabled, or the configuration path too long
constexpr int kStartAlreadyStarted = 1;
constexpr int kStartConfigurationUnreadable = 3;
constexpr int kStartHeldElsewhere = 5;  // another live process holds the virtual devices

// "started", "configuration unreadable at <file>", "disabled on this
// machine: <reason>", "already running (process 1234)", ...
std::string DescribeStartResult(SilLibrary& lib, int result);

// The process holding the virtual devices as the library reports it; 0 when
// it reports none or cannot tell.
int VirtualDeviceOwner(SilLibrary& lib);
