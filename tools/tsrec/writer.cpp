#include "writer.h"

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
    while (queue_.pop(batch)) {
        if (!writing) {
            std::lock_guard<std::mutex> lock(mutex_);
            counts_.unwrittenBytes += batch.size();
            continue;
        }
        writing = write(batch);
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

bool Writer::write(const std::vector<std::uint8_t> &bytes) {
    if (bytes.empty()) return true;
    const WriteOutcome outcome = output_.write(bytes.data(), bytes.size());
    const std::size_t accepted = outcome.accepted;
    // The counts describe what the output holds.
    checker_.feed(bytes.data(), accepted);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counts_.stream = checker_.counts();
        counts_.writtenBytes += accepted;
        counts_.unwrittenBytes += bytes.size() - accepted;
        if (outcome.status == WriteOutcome::Status::Failed) {
            counts_.failed = true;
            counts_.error = outcome.error;
        } else if (outcome.status == WriteOutcome::Status::ReaderGone) {
            counts_.readerGone = true;
        }
    }
    if (outcome.status == WriteOutcome::Status::Written) return true;
    if (onEnd_) onEnd_();
    return false;
}

}  // namespace tsrec
