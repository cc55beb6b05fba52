// An object the host thread replaces while a path thread may read it (the
// selected and default endpoints): every read takes a reference of its own
// under a lock, so the reader keeps a whole object whatever the host does
// next, and a write never tears a reader's copy.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

template <typename T>
class SharedRef {
 public:
  SharedRef() = default;
  SharedRef(const SharedRef&) = delete;
  SharedRef& operator=(const SharedRef&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return value_;
  }
  void store(std::shared_ptr<T> value) {
    std::shared_ptr<T> previous;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      previous = std::exchange(value_, std::move(value));
    }
    // The old object is let go outside the lock: its release may take time.
  }

  SharedRef& operator=(std::shared_ptr<T> value) {
    store(std::move(value));
    return *this;
  }
  operator std::shared_ptr<T>() const { return load(); }  // NOLINT: reads like the plain field
  explicit operator bool() const { return load() != nullptr; }
  // The copy lives to the end of the full expression: e->selected->getId(&id).
  std::shared_ptr<T> operator->() const { return load(); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};
