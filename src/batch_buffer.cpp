#include "batch_buffer.h"

#include "callback_scope.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tsr {

bool BatchBuffer::allocate() {
    auto *fresh = static_cast<std::uint8_t *>(std::malloc(kCapacity));
    // A failed malloc passes null on, which acts as release(): the earlier block is gone too.
    replaceBlock(fresh);
    return fresh != nullptr;
}

void BatchBuffer::release() { replaceBlock(nullptr); }

void BatchBuffer::replaceBlock(std::uint8_t *fresh) {
    std::uint8_t *old = nullptr;
    {
        std::lock_guard<PacketLock> guard(lock_);
        flushLocked();
        old = memory_;
        memory_ = fresh;
        fill_ = 0;
    }
    // Freed outside the lock so packets need not wait for the heap; after the swap no append can
    // reach the old block.
    std::free(old);
}

bool BatchBuffer::allocated() {
    std::lock_guard<PacketLock> guard(lock_);
    return memory_ != nullptr;
}

const std::uint8_t *BatchBuffer::block() {
    std::lock_guard<PacketLock> guard(lock_);
    return memory_;
}

std::int64_t BatchBuffer::takeDropped() {
    std::lock_guard<PacketLock> guard(lock_);
    const std::int64_t dropped = dropped_;
    dropped_ = 0;
    return dropped;
}

void BatchBuffer::flush() {
    std::lock_guard<PacketLock> guard(lock_);
    flushLocked();
}

void BatchBuffer::appendLocked(const std::uint8_t *bytes, std::int32_t size) {
    if (memory_ == nullptr) {
        dropped_ += size;
        return;
    }
    if (const std::int32_t bound = latency_.load(std::memory_order_relaxed)) boundAgeLocked(bound, size);
    if (size >= kCapacity) {
        flushLocked();
        handToHost(bytes, size);
        return;
    }
    // With kCapacity 131072, 131000 held bytes and a payload of 72 make exactly 131072, so the
    // held bytes go out first and fill_ ends at 72.
    if (fill_ + size >= kCapacity) flushLocked();
    std::memcpy(memory_ + fill_, bytes, static_cast<std::size_t>(size));
    fill_ += size;
}

bool BatchBuffer::setLatency(std::int32_t milliseconds) {
    if (milliseconds < 0) return false;
    latency_.store(milliseconds, std::memory_order_relaxed);
    inlineLimit_.store(milliseconds == 0 ? kCapacity : 0, std::memory_order_relaxed);
    return true;
}

void BatchBuffer::useClock(const ClockSource *source) {
    std::lock_guard<PacketLock> guard(lock_);
    clock_.use(source);
    timed_ = false;
}

void BatchBuffer::boundAgeLocked(std::int32_t bound, std::int32_t size) {
    // Handed over whole: no batch starts.
    if (size >= kCapacity) return;
    // A full buffer goes out anyway; the clock is read only when the age can
    // decide.
    if (fill_ + size >= kCapacity || (timed_ && clock_.passed(bound))) flushLocked();
    // Holds for a first packet and after the flush above; otherwise the start time stays, since
    // the age is that of the oldest byte.
    if (!timed_) {
        clock_.startBatch();
        timed_ = true;
    }
}

void BatchBuffer::flushLocked() {
    timed_ = false;
    if (memory_ == nullptr || fill_ == 0) return;
    handToHost(memory_, fill_);
    fill_ = 0;
}

void BatchBuffer::setHandleHost(TsrPacketCallback callback, void *user) {
    if (CallbackScope::inside(this)) {
        handleHost_ = callback;
        handleUser_ = user;
        return;
    }
    std::lock_guard<PacketLock> guard(lock_);
    handleHost_ = callback;
    handleUser_ = user;
}

void BatchBuffer::handToHost(const std::uint8_t *bytes, std::int32_t size) {
    // Marked, so that a call that would wait for this batch refuses instead.
    if (flatHost_ != nullptr) {
        if (const TsPacketCallback callback = flatHost_->load(std::memory_order_acquire)) {
            const CallbackScope scope(this, CallbackKind::Packet);
            callback(bytes, size);
        }
    } else if (handleHost_ != nullptr) {
        const CallbackScope scope(this, CallbackKind::Packet);
        handleHost_(bytes, size, handleUser_);
    }
}

}  // namespace tsr
