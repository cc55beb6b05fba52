// Critical sections with the semantics of Win32 ones: recursive for the
// owning thread, entered and left by the same thread.
#pragma once

namespace platform {

struct CriticalSectionObject;
using CriticalSectionHandle = CriticalSectionObject*;

// Heap storage prepared as by InitializeCriticalSection; null when out of memory.
CriticalSectionHandle createCriticalSection();
// EnterCriticalSection: blocks until the calling thread owns the section.
void enterCriticalSection(CriticalSectionHandle section);
// TryEnterCriticalSection: one attempt, true when the calling thread now owns it.
bool tryEnterCriticalSection(CriticalSectionHandle section);
// LeaveCriticalSection: by the owning thread, once per enter.
void leaveCriticalSection(CriticalSectionHandle section);
// DeleteCriticalSection and release of the storage; a null handle is ignored.
void deleteCriticalSection(CriticalSectionHandle section);

}  // namespace platform
