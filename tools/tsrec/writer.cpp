#include "writer.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tsrec {

Writer::Writer(BatchQueue &queue, Output &output, std::function<void()> onEnd)
    : queue_(queue), output_(output), onEnd_(std::move(onEnd)) {}

Writer::~Writer() {
    if (thread_.joinable()) {
        queue_.close();
        thread_.join();
    }
}

void Writer::start() {
    thread_ = std::thread([this] { run(); });
}

bool Writer::waitFinished(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return finishedChanged_.wait_until(lock, deadline, [this] { return finished_; });
}

void Writer::join() {
    if (thread_.joinable()) thread_.join();
}

WriterCounts Writer::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

void Writer::run() {
    std::vector<std::uint8_t> batch;
    bool writing = true;
    for (;;) {
        // An output that holds bytes wakes the writer when they are due.
        const std::optional<Clock::time_point> due = writing ? output_.nextSend() : std::nullopt;
        Clock::time_point arrived;
        const BatchQueue::Popped popped = queue_.pop(batch, arrived, due.value_or(Clock::time_point::max()));
        if (popped == BatchQueue::Popped::Closed) break;
        if (popped == BatchQueue::Popped::Batch) {
            if (!writing) {
                std::lock_guard<std::mutex> lock(mutex_);
                counts_.unwrittenBytes += batch.size();
                continue;
            }
            writing = write(batch, arrived);
        }
        if (writing) writing = sendDue();
    }
    if (writing) {
        output_.endOfStream();
        for (std::optional<Clock::time_point> due = output_.nextSend(); writing && due; due = output_.nextSend()) {
            std::this_thread::sleep_until(*due);
            writing = sendDue();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After an error the check stops where the output did, mid-packet
        // or not.
        if (writing) {
            checker_.finish();
            counts_.stream = checker_.counts();
        }
        finished_ = true;
    }
    finishedChanged_.notify_all();
}

bool Writer::write(const std::vector<std::uint8_t> &bytes, Clock::time_point arrived) {
    if (bytes.empty()) return true;
    const WriteOutcome outcome = output_.write(bytes.data(), bytes.size(), arrived);
    const std::size_t accepted = outcome.accepted;
    // The counts describe what the output holds.
    checker_.feed(bytes.data(), accepted);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counts_.stream = checker_.counts();
        counts_.writtenBytes += accepted;
        counts_.unwrittenBytes += bytes.size() - accepted;
    }
    return !ended(outcome);
}

bool Writer::sendDue() {
    const WriteOutcome outcome = output_.sendDue(Clock::now());
    return !ended(outcome);
}

bool Writer::ended(const WriteOutcome &outcome) {
    if (outcome.status == WriteOutcome::Status::Written) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // What the output held and now can't send was never written.
        const std::uint64_t lost = std::min<std::uint64_t>(outcome.lost, counts_.writtenBytes);
        counts_.writtenBytes -= lost;
        counts_.unwrittenBytes += lost;
        if (outcome.status == WriteOutcome::Status::Failed) {
            counts_.failed = true;
            counts_.error = outcome.error;
        } else {
            counts_.readerGone = true;
        }
    }
    if (onEnd_) onEnd_();
    return true;
}

}  // namespace tsrec
