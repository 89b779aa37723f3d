// The batch buffer's lock. Taking it costs one atomic exchange and giving it
// back a plain store, so the uncontended packet path pays for one atomic
// operation (under Wine std::mutex and SRWLOCK cost several times that per
// packet). A thread that finds it taken sleeps in the operating system,
// since the holder may be inside a host callback that takes its time.
//
// The plain-store release can slip past a waiter that is just going to
// sleep (the store and the waiter's registration may pass each other), so
// waiters sleep in short slices and try again after each: a wake that was
// missed costs at most one slice, and a waiter never spins.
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
        if (held_.exchange(1, std::memory_order_acquire) != 0) lockContended();
    }
    void unlock() {
        held_.store(0, std::memory_order_release);
        if (sleepers_.load(std::memory_order_relaxed) != 0) wakeOne();
    }

    // How long a waiter sleeps before it tries again without a wake.
    static constexpr unsigned kSliceMilliseconds = 1;

private:
    void lockContended();
    void wakeOne();

    std::atomic<std::int32_t> held_{0};
    std::atomic<std::int32_t> sleepers_{0};
};

}  // namespace tsr
