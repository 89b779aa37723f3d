// The batch buffer: one block of kCapacity bytes in which payloads collect
// until the next one would fill it, then go to the host in one call. With a
// latency bound set, a packet that finds the oldest held byte that old
// sends the held bytes first, whatever the fill.
//
// Invariant, kept here and nowhere else: between calls, 0 <= fill_ <
// kCapacity, and the first fill_ bytes of memory_ are the payloads appended
// since the last batch, in arrival order, with nothing between them. Every
// access to memory_ and fill_ holds lock_; the host callback runs under it
// too, so batches never overlap and a flush on a host thread waits for the
// one in progress on the delivery thread.
#pragma once

#include "batch_clock.h"
#include "packet_lock.h"
#include "tsrecorder.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace tsr {

class BatchBuffer {
public:
    static constexpr std::int32_t kCapacity = 0x20000;

    // The flat exports' buffer: `host` is read at each batch, so a new
    // callback takes the next one.
    constexpr explicit BatchBuffer(const std::atomic<TsPacketCallback> &host) : flatHost_(&host) {}
    // A handle's buffer: it hands its batches to setHandleHost()'s pair.
    constexpr BatchBuffer() = default;
    BatchBuffer(const BatchBuffer &) = delete;
    BatchBuffer &operator=(const BatchBuffer &) = delete;

    // Takes a fresh, empty block, handing over and freeing any earlier one
    // first. False when the heap has no block to give.
    bool allocate();
    // Hands over what the block holds, then frees it. Until the next
    // allocate(), appended payloads are dropped and counted.
    void release();
    bool allocated();

    // Appends one payload, handing the held bytes to the host first when
    // the payload would bring them to kCapacity. A payload of kCapacity
    // bytes or more goes to the host whole, right after what was held.
    // Empty or negative sizes and null payloads change nothing. The common
    // case without a latency bound, a payload that fits, is inline: it runs
    // once per packet.
    void append(const std::uint8_t *bytes, std::int32_t size) {
        if (size <= 0 || bytes == nullptr) return;
        lock_.lock();
        // Both are below kCapacity, so the sum cannot overflow. Under a
        // latency bound the limit is 0, so every payload takes the way out
        // of line, which reads the clock: without one this path is the same.
        if (memory_ != nullptr && size < kCapacity && fill_ + size < inlineLimit_.load(std::memory_order_relaxed)) {
            std::memcpy(memory_ + fill_, bytes, static_cast<std::size_t>(size));
            fill_ += size;
        } else {
            appendLocked(bytes, size);
        }
        lock_.unlock();
    }
    // Hands what the block holds to the host now: a capture's final batch.
    void flush();

    // The latency bound in milliseconds, 0 for none: from the next packet
    // on, one that finds the oldest held byte this old or older sends the
    // held bytes first. Any thread, any time. False for a negative bound,
    // which changes nothing.
    bool setLatency(std::int32_t milliseconds);
    std::int32_t latency() const { return latency_.load(std::memory_order_relaxed); }
    // Test hook: the clocks the bound reads (null: the system's).
    void useClock(const ClockSource *source);

    // A handle's callback and user pointer, swapped as a pair between
    // batches: waits for a batch under way, except from inside this buffer's
    // own callback, whose thread holds the buffer already.
    void setHandleHost(TsrPacketCallback callback, void *user);

    // The bytes dropped for want of a block since the last call.
    std::int64_t takeDropped();

    // Test hook: where the block starts, for benchmarks that copy at its
    // alignment.
    const std::uint8_t *block();

private:
    // append() for a payload that does not fit, when there is no block or
    // under a latency bound.
    void appendLocked(const std::uint8_t *bytes, std::int32_t size);
    // Before a payload of `size` goes in under a bound: sends the held bytes
    // when they have waited `bound` ms, and times the batch it starts.
    void boundAgeLocked(std::int32_t bound, std::int32_t size);
    // Hands over what the old block holds, then frees it.
    void replaceBlock(std::uint8_t *fresh);
    void flushLocked();
    void handToHost(const std::uint8_t *bytes, std::int32_t size);

    // One of the two: the flat exports' callback, or a handle's pair
    // (written under lock_).
    const std::atomic<TsPacketCallback> *flatHost_ = nullptr;
    TsrPacketCallback handleHost_ = nullptr;
    void *handleUser_ = nullptr;
    PacketLock lock_;
    std::uint8_t *memory_ = nullptr;
    std::int32_t fill_ = 0;
    std::int64_t dropped_ = 0;

    std::atomic<std::int32_t> latency_{0};
    // What fill_ + size must stay below for the inline path: kCapacity, or
    // 0 under a bound. A packet that sees one of the two stores of
    // setLatency() without the other is still right: out of line, a payload
    // that fits is appended as it is inline.
    std::atomic<std::int32_t> inlineLimit_{kCapacity};
    // When the held bytes' batch started, while timed_ (flushLocked()
    // clears it). Bytes appended while there was no bound are timed from
    // the first packet under one.
    BatchClock clock_;
    bool timed_ = false;
};

}  // namespace tsr
