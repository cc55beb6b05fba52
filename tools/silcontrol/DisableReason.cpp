/*
 * Gives the first reason that applies: a missing driver component is reported even when the switch
 * is also on.
 */
#include "DisableReason.h"

#include "capability/IsDisableSwitchOn.h"
#include "capability/IsSuppressionDriverPresent.h"

std::string DisableReason() {
  if (!IsSuppressionDriverPresent()) return "the noise suppression driver component is not installed";
  if (IsDisableSwitchOn()) return "switched off by the administrator (FDANS_Disabled)";
  return "the audio driver suppresses noise itself";
}
