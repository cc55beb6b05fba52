/*
 * Critical sections are heap-allocated recursive mutexes: a thread that holds one may enter it
 * again, and must leave once per successful entry.
 */
#include "platform/CriticalSection.h"

#include <mutex>
#include <new>

namespace platform {

struct CriticalSectionObject {
  std::recursive_mutex mutex;
};

// Null when memory runs out; the functions below need a non-null handle.
CriticalSectionHandle createCriticalSection() { return new (std::nothrow) CriticalSectionObject; }

void enterCriticalSection(CriticalSectionHandle section) { section->mutex.lock(); }

bool tryEnterCriticalSection(CriticalSectionHandle section) { return section->mutex.try_lock(); }

void leaveCriticalSection(CriticalSectionHandle section) { section->mutex.unlock(); }

void deleteCriticalSection(CriticalSectionHandle section) { delete section; }

}  // namespace platform
