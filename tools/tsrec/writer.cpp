#include "writer.h"

#include <utility>
#include <vector>

namespace tsrec {

Writer::Writer(BatchQueue &queue, ByteSink &sink, std::function<void()> onFailure)
    : queue_(queue), sink_(sink), onFailure_(std::move(onFailure)) {}

Writer::~Writer() {
    if (thread_.joinable()) {
        queue_.close();
        thread_.join();
    }
}

void Writer::start() {
    thread_ = std::thread([this] { run(); });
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
    bool failed = false;
    while (queue_.pop(batch)) {
        if (failed) {
            std::lock_guard<std::mutex> lock(mutex_);
            counts_.unwrittenBytes += batch.size();
            continue;
        }
        failed = !write(batch);
    }
    if (failed) return;
    checker_.finish();
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.stream = checker_.counts();
}

bool Writer::write(const std::vector<std::uint8_t> &bytes) {
    if (bytes.empty()) return true;
    checker_.feed(bytes.data(), bytes.size());
    std::string error;
    const bool written = sink_.write(bytes.data(), bytes.size(), error);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counts_.stream = checker_.counts();
        if (written) {
            counts_.writtenBytes += bytes.size();
        } else {
            // Part of it may be on disk; it is not counted as written.
            counts_.unwrittenBytes += bytes.size();
            counts_.failed = true;
            counts_.error = error;
        }
    }
    if (!written && onFailure_) onFailure_();
    return written;
}

}  // namespace tsrec
