/*
 * Words a start result for the user, adding the detail that helps to act on it: the configuration
 * file, the reason for being disabled or the owning process.
 */
#include "StartResult.h"

#include "DisableReason.h"
#include "SystemRoot.h"

int VirtualDeviceOwner(SilLibrary& lib) {
  int pid = 0;
  // A library without this entry point and a call that fails both give 0, which
  // DescribeStartResult() words without a process number.
  return lib.GetVirtualDeviceOwner != nullptr && lib.GetVirtualDeviceOwner(&pid) == 0 ? pid : 0;
}

std::string DescribeStartResult(SilLibrary& lib, int result) {
  const SystemRootReport report = ReportSystemRoot(lib);
  const std::string where = report.configFile.empty() ? "(no system root)" : report.configFile;
  switch (result) {
    case kStartStarted:
      return "started";
    case kStartAlreadyStarted:
      return "already started";
    case kStartConfigurationUnreadable:
      return "configuration unreadable at " + where;
    case kStartFailed:
      // One result covers two causes, so the library's own disable decision is asked to tell them
      // apart.
      return lib.checkIfSILshouldBeDisabled() ? "disabled on this machine: " + DisableReason()
                                              : "configuration path too long: " + where;
    case kStartHeldElsewhere: {
      const int owner = VirtualDeviceOwner(lib);
      return owner > 0 ? "already running (process " + std::to_string(owner) + ")"
                       : "already running in another process";
    }
    default:
      return "not a documented result";
  }
}
