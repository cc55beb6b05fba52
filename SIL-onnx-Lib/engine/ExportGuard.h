// No exception leaves the exported interface: an export whose body throws
// (an allocation failure, a backend fault) returns -1 instead.
#pragma once

template <typename Body>
int GuardedExport(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return -1;
  }
}
