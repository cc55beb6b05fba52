// An engine field the host thread writes and a processing thread reads once
// per block (a switch, a strength, a restart request). A plain field shared
// that way is a data race: the compiler may keep it in a register for the
// whole block loop. Each access here is one relaxed atomic load or store of
// the plain type's size, which is all the threads need: every field is
// meaningful on its own, and streams and runners are handed over by thread
// start and stop, which order everything else.
#pragma once

#include <atomic>

template <typename T>
class RelaxedAtomic {
 public:
  static_assert(std::atomic<T>::is_always_lock_free, "a shared engine field must be lock-free");
  static_assert(sizeof(std::atomic<T>) == sizeof(T), "a shared engine field keeps its plain size");

  RelaxedAtomic() = default;
  constexpr RelaxedAtomic(T value) : value_(value) {}  // NOLINT: converts like the plain field
  RelaxedAtomic(const RelaxedAtomic&) = delete;
  RelaxedAtomic& operator=(const RelaxedAtomic&) = delete;

  operator T() const { return value_.load(std::memory_order_relaxed); }  // NOLINT
  T operator=(T value) {  // as std::atomic: gives the value stored
    value_.store(value, std::memory_order_relaxed);
    return value;
  }
  T load() const { return value_.load(std::memory_order_relaxed); }
  // Takes the value and leaves `replacement` (a restart request consumed).
  T exchange(T replacement) { return value_.exchange(replacement, std::memory_order_relaxed); }

 private:
  std::atomic<T> value_{};
};
