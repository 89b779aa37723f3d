// The one place the main thread waits: for the device, for the end of the
// recording, for Ctrl+C or a write error. Anything that should wake it
// calls notify() after changing what the main thread looks at.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tsrec {

class Wakeup {
public:
    using Clock = std::chrono::steady_clock;

    // Ctrl+C. Safe from any thread, e.g. the console control handler's.
    // Returns how many stops were asked for so far.
    int requestStop() {
        int count;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            count = ++stops_;
        }
        changed_.notify_all();
        return count;
    }
    bool stopRequested() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stops_ > 0;
    }

    // Runs `change` under the lock, then wakes the waiter.
    template <typename Change>
    void update(Change change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    void notify() {
        update([] {});
    }

    // Runs `read` under the lock and returns what it returns.
    template <typename Read>
    auto read(Read read) const -> decltype(read()) {
        std::lock_guard<std::mutex> lock(mutex_);
        return read();
    }

    // Waits until `done()` (checked under the lock), a stop request or the
    // deadline. True unless the deadline passed first.
    template <typename Done>
    bool waitUntil(Clock::time_point deadline, Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] { return stops_ > 0 || done(); });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int stops_ = 0;
};

}  // namespace tsrec
