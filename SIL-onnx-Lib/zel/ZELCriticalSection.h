// A lock over a critical section (recursive for its owning thread). The
// default constructor prepares a section of its own; the destructor deletes
// it. Without a section every operation fails.
#pragma once

#include <cstdint>

#include "platform/CriticalSection.h"
#include "zel/ZELSyncBase.h"

namespace zel {

class ZELCriticalSection : public ZELSyncBase {
 public:
  // Prepares a new section (none when out of memory).
  ZELCriticalSection();
  // Takes ownership of section (may be null).
  explicit ZELCriticalSection(platform::CriticalSectionHandle section) : section_(section) {}
  ZELCriticalSection(const ZELCriticalSection&) = delete;
  ZELCriticalSection& operator=(const ZELCriticalSection&) = delete;

  // ZEL_INFINITE: enters, true. Otherwise one attempt, then up to timeoutMs
  // further attempts 1 ms apart (at most timeoutMs + 1 attempts); true when
  // one succeeded. False without a section.
  bool Lock(uint32_t timeoutMs) override;
  // Leaves the section; false without a section.
  bool Unlock() override;
  ~ZELCriticalSection() override;

 private:
  platform::CriticalSectionHandle section_ = nullptr;
};

}  // namespace zel
