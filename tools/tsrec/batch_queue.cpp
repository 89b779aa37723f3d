#include "batch_queue.h"

#include <algorithm>
#include <utility>

namespace tsrec {

BatchQueue::BatchQueue(std::size_t capacityBytes) : capacity_(capacityBytes) {}

bool BatchQueue::push(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            counts_.lateBytes += size;
            return false;
        }
        counts_.receivedBytes += size;
        if (size > capacity_ - counts_.queuedBytes) {
            counts_.droppedBytes += size;
            ++counts_.droppedBatches;
            return false;
        }
        std::vector<std::uint8_t> buffer;
        if (!free_.empty()) {
            buffer = std::move(free_.back());
            free_.pop_back();
        }
        // Copied under the lock so batches stay in order even if two threads
        // ever push at once; the writer holds this lock only to swap buffers.
        buffer.assign(data, data + size);
        batches_.push_back(std::move(buffer));
        counts_.queuedBytes += size;
        counts_.peakBytes = std::max(counts_.peakBytes, counts_.queuedBytes);
    }
    ready_.notify_one();
    return true;
}

bool BatchQueue::pop(std::vector<std::uint8_t> &batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !batches_.empty() || closed_; });
    if (batches_.empty()) return false;
    if (batch.capacity() > 0) free_.push_back(std::move(batch));
    batch = std::move(batches_.front());
    batches_.pop_front();
    counts_.queuedBytes -= batch.size();
    return true;
}

void BatchQueue::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

QueueCounts BatchQueue::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

}  // namespace tsrec
