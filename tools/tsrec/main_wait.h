// The one place the main thread waits: for the device, for the end of the
// recording, for Ctrl+C or a write error. Anything that should wake it
// calls notify() after changing what the main thread looks at.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tsrec {

// Why the recording is asked to stop from outside.
enum class StopCause {
    Interrupt,  // Ctrl+C or Ctrl+Break
    Close,      // the console window is being closed
    Logoff,     // the user logs off
    Shutdown,   // the system shuts down
};

class MainWait {
public:
    using Clock = std::chrono::steady_clock;

    // Ctrl+C and the like. Safe from any thread, e.g. the console control
    // handler's. Returns how many stops were asked for so far.
    int requestStop(StopCause cause = StopCause::Interrupt) {
        int count;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stops_ == 0) cause_ = cause;
            count = ++stops_;
        }
        changed_.notify_all();
        return count;
    }
    bool stopRequested() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stops_ > 0;
    }
    // Why the first stop was asked for.
    StopCause stopCause() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return cause_;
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
    StopCause cause_ = StopCause::Interrupt;
};

// What tsrec says as it stops for `cause`.
inline const char *stoppingMessage(StopCause cause) {
    switch (cause) {
        case StopCause::Interrupt: break;
        case StopCause::Close: return "the console is being closed: stopping";
        case StopCause::Logoff: return "the user is logging off: stopping";
        case StopCause::Shutdown: return "the system is shutting down: stopping";
    }
    return "stopping (Ctrl+C again aborts)";
}

}  // namespace tsrec
