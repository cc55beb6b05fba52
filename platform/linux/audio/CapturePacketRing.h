// The capture side's single-producer single-consumer ring of fixed packets.
// The producer (the main-loop thread's read callback) fills the packet at the
// head with whatever sizes the server delivers and publishes it once it holds
// a whole packet; the consumer (the client's thread) takes published packets
// oldest first. Both sides are lock-free, and all memory is allocated at
// construction.
//
// When no packet is free the producer drops what arrives and marks the next
// packet it publishes with kBufferFlagDataDiscontinuity, as it does after a
// hole or a server-side overflow (markGap).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/audio/Streams.h"

namespace platform {

class CapturePacketRing {
 public:
  CapturePacketRing(uint32_t packets, uint32_t packetBytes)
      : packets_(packets),
        packetBytes_(packetBytes),
        data_(new uint8_t[static_cast<size_t>(packets) * packetBytes]),
        flags_(new uint32_t[packets]()) {}

  uint32_t packets() const { return packets_; }

  // Producer.
  void write(const uint8_t* bytes, size_t size) {
    while (size > 0) {
      const uint64_t head = head_.load(std::memory_order_relaxed);
      if (head - tail_.load(std::memory_order_acquire) == packets_) {
        gap_ = true;  // full: what arrives is lost
        filled_ = 0;
        return;
      }
      uint8_t* packet = data_.get() + (head % packets_) * packetBytes_;
      const size_t n = size < packetBytes_ - filled_ ? size : packetBytes_ - filled_;
      std::memcpy(packet + filled_, bytes, n);
      filled_ += static_cast<uint32_t>(n);
      bytes += n;
      size -= n;
      if (filled_ == packetBytes_) {
        flags_[head % packets_] = gap_ ? kBufferFlagDataDiscontinuity : 0;
        gap_ = false;
        filled_ = 0;
        head_.store(head + 1, std::memory_order_release);
      }
    }
  }
  // Producer: data was lost before what comes next. The part packet is
  // given up too, so a packet never joins audio from both sides of a gap.
  void markGap() {
    gap_ = true;
    filled_ = 0;
  }

  // Consumer: the oldest published packet, or false when there is none.
  bool front(uint8_t** data, uint32_t* flags) const {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return false;
    *data = data_.get() + (tail % packets_) * packetBytes_;
    *flags = flags_[tail % packets_];
    return true;
  }
  void pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  // Producer: bytes of the packet at the head, not yet published.
  uint32_t partialBytes() const { return filled_; }
  // Either side: packets published and not yet taken.
  uint32_t ready() const {
    return static_cast<uint32_t>(head_.load(std::memory_order_acquire) -
                                 tail_.load(std::memory_order_acquire));
  }

 private:
  const uint32_t packets_;
  const uint32_t packetBytes_;
  const std::unique_ptr<uint8_t[]> data_;
  const std::unique_ptr<uint32_t[]> flags_;
  std::atomic<uint64_t> head_{0};  // packets published (producer writes)
  std::atomic<uint64_t> tail_{0};  // packets taken (consumer writes)
  // Producer only.
  uint32_t filled_ = 0;  // bytes in the packet at the head
  bool gap_ = false;
};

}  // namespace platform
