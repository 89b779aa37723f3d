// A thread that runs posted tasks one at a time, in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sim::detail {

class TaskThread {
public:
    // `finished` runs after each task, and once per task dropped by stop().
    explicit TaskThread(std::function<void()> finished);
    ~TaskThread();
    TaskThread(const TaskThread &) = delete;
    TaskThread &operator=(const TaskThread &) = delete;

    // False once stopped: the task is not run.
    bool post(std::function<void()> task);
    // Drops what is queued, lets a running task finish and joins.
    void stop();
    bool isCurrent() const { return std::this_thread::get_id() == id_; }

private:
    void run();

    std::function<void()> finished_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id id_;
};

}  // namespace sim::detail
