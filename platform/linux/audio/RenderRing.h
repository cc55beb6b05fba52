// The render side's single-producer single-consumer byte ring. The producer
// (the client's thread) reserves room for a packet, fills it and commits it;
// the consumer (the main-loop thread) copies queued bytes into the playback
// stream. A reservation that would wrap is handed out from a staging buffer
// and copied in at commit, so a packet is always one contiguous run. Both
// sides are lock-free, and all memory is allocated at construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform {

class RenderRing {
 public:
  explicit RenderRing(size_t capacity)
      : capacity_(capacity), data_(new uint8_t[capacity]), staging_(new uint8_t[capacity]) {}

  size_t capacity() const { return capacity_; }
  // Either side: bytes queued and not yet consumed.
  size_t queued() const {
    return static_cast<size_t>(written_.load(std::memory_order_acquire) -
                               read_.load(std::memory_order_acquire));
  }

  // Producer: room for size bytes (the caller checked that they fit).
  uint8_t* reserve(size_t size) {
    const size_t at = static_cast<size_t>(written_.load(std::memory_order_relaxed) % capacity_);
    staged_ = at + size > capacity_;
    return staged_ ? staging_.get() : data_.get() + at;
  }
  // Producer: queues the first size bytes of the last reservation.
  void commit(size_t size) {
    const uint64_t written = written_.load(std::memory_order_relaxed);
    if (staged_) {
      const size_t at = static_cast<size_t>(written % capacity_);
      const size_t first = size < capacity_ - at ? size : capacity_ - at;
      std::memcpy(data_.get() + at, staging_.get(), first);
      std::memcpy(data_.get(), staging_.get() + first, size - first);
    }
    written_.store(written + size, std::memory_order_release);
  }

  // Consumer: drops up to size of the oldest queued bytes; the count dropped.
  size_t skip(size_t size) {
    const uint64_t read = read_.load(std::memory_order_relaxed);
    const size_t available = static_cast<size_t>(written_.load(std::memory_order_acquire) - read);
    if (size > available) size = available;
    read_.store(read + size, std::memory_order_release);
    return size;
  }

  // Consumer: copies up to size queued bytes to out; the count copied.
  size_t read(uint8_t* out, size_t size) {
    const uint64_t read = read_.load(std::memory_order_relaxed);
    const size_t available = static_cast<size_t>(written_.load(std::memory_order_acquire) - read);
    if (size > available) size = available;
    const size_t at = static_cast<size_t>(read % capacity_);
    const size_t first = size < capacity_ - at ? size : capacity_ - at;
    std::memcpy(out, data_.get() + at, first);
    std::memcpy(out + first, data_.get(), size - first);
    read_.store(read + size, std::memory_order_release);
    return size;
  }

 private:
  const size_t capacity_;
  const std::unique_ptr<uint8_t[]> data_;
  const std::unique_ptr<uint8_t[]> staging_;
  std::atomic<uint64_t> written_{0};  // producer writes
  std::atomic<uint64_t> read_{0};     // consumer writes
  bool staged_ = false;               // producer only
};

}  // namespace platform
