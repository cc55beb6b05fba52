// The disable decision: the driver's own suppression, the administrator's
// switch and the presence of the suppression driver component. All three are
// asked every time, in this order, so the feature query always prints its
// report.
#include "SILonnxLib.h"
#include "capability/CheckDefaultCaptureFeatureSupport.h"
#include "capability/IsDisableSwitchOn.h"
#include "capability/IsSuppressionDriverPresent.h"

extern "C" SIL_EXPORT bool checkIfSILshouldBeDisabled(void) {
  try {
    const bool driverSuppresses = CheckDefaultCaptureFeatureSupport();
    const bool switchedOff = IsDisableSwitchOn();
    const bool driverPresent = IsSuppressionDriverPresent();
    return !driverPresent || switchedOff || driverSuppresses;
  } catch (...) {
    // Only an allocation can fail here; undecided means staying disabled.
    return true;
  }
}
