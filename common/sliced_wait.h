// Condition-variable waits in short timed slices. glibc 2.36's
// pthread_cond_wait can miss a wakeup (sourceware bug 25847): a waiter whose
// condition is already true may sleep on for good. Each slice ends such a
// sleep; the predicate, checked after every wakeup, is what ends the wait.
// Used by the host builds' waits (the library, the simulator, tsrec); on
// Windows they cost one extra wakeup per slice of waiting.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tsr {

inline constexpr std::chrono::milliseconds kWaitSlice{20};

// Until `done()`.
template <typename Predicate>
void waitSliced(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, Predicate done) {
    while (!done()) cv.wait_for(lock, kWaitSlice);
}

// Until `done()` or `deadline`; returns done().
template <typename Clock, typename Duration, typename Predicate>
bool waitSlicedUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
                     const std::chrono::time_point<Clock, Duration> &deadline, Predicate done) {
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        cv.wait_for(lock, std::min<std::chrono::nanoseconds>(left, kWaitSlice));
    }
    return true;
}

}  // namespace tsr
