// The administrator's switch: the REG_SZ value "FDANS_Disabled" of
// HKEY_LOCAL_MACHINE\SOFTWARE\Orvane\Velk\Audio reading exactly "true"
// (case-sensitive). Any other text, another type, a missing key or value,
// or a value longer than 127 characters means off.
#pragma once

bool IsDisableSwitchOn();
