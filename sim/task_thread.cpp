/*
 * Runs posted tasks on one worker thread, with the queue and the stop flag guarded by one mutex.
 * Tasks and the finished callback run outside that lock, so a task may post more work. Each
 * accepted task leads to one finished call, whether it ran or was dropped.
 */
#include "task_thread.h"
#include "sliced_wait.h"

namespace sim::detail {

TaskThread::TaskThread(std::function<void()> finished) : finished_(std::move(finished)) {
    thread_ = std::thread([this] { run(); });
    id_ = thread_.get_id();
}

TaskThread::~TaskThread() { stop(); }

bool TaskThread::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void TaskThread::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        if (isCurrent()) {
            thread_.detach();  // stopped from one of its own tasks
        } else {
            thread_.join();
        }
    }
    for (std::size_t i = 0; i < dropped.size(); ++i) finished_();
}

void TaskThread::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            tsr::waitSliced(wake_, lock, [this] { return stopping_ || !queue_.empty(); });
            // An empty queue here means stopping: stop() emptied it and post() now refuses.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        // Destroys what the task captured before finished_ reports it done.
        task = nullptr;
        finished_();
    }
}

}  // namespace sim::detail
