// The batch buffer's lock: one atomic word, so the uncontended packet path
// pays one atomic operation to take it and one to give it back (under Wine
// std::mutex and SRWLOCK cost several times that per packet). A thread that
// finds it taken sleeps in the operating system until the holder lets go,
// since the holder may be inside a host callback that takes its time.
#pragma once

#include <atomic>
#include <cstdint>

namespace tsr {

class PacketLock {
public:
    constexpr PacketLock() = default;
    PacketLock(const PacketLock &) = delete;
    PacketLock &operator=(const PacketLock &) = delete;

    void lock() {
        std::int32_t expected = kFree;
        if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
            lockContended();
        }
    }
    void unlock() {
        if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) wakeOne();
    }

private:
    static constexpr std::int32_t kFree = 0;
    static constexpr std::int32_t kHeld = 1;
    // Held, and a thread may be asleep waiting for it: unlock must wake one.
    static constexpr std::int32_t kHeldWithSleepers = 2;

    void lockContended();
    void wakeOne();

    std::atomic<std::int32_t> state_{kFree};
};

}  // namespace tsr
