// Holds a lock for the lifetime of a scope: Lock(ZEL_INFINITE) on
// construction, Unlock on destruction when the lock was taken.
#pragma once

#include "zel/ZELSyncBase.h"

namespace zel {

class ScopedLock {
 public:
  explicit ScopedLock(ZELSyncBase& lock) : lock_(lock), locked_(lock.Lock(ZEL_INFINITE)) {}
  ~ScopedLock() {
    // A failed Unlock leaves the flag set: the lock is still considered held.
    if (locked_ && lock_.Unlock()) locked_ = false;
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  bool locked() const { return locked_; }

 private:
  ZELSyncBase& lock_;
  bool locked_;
};

}  // namespace zel
