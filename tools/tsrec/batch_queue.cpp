/*
 * Passes batches between threads through a deque, with one mutex guarding the counters, the free
 * list and the pending gap marks. push() refuses a batch or queues a copy with its arrival time
 * and marks; the pop variants differ in how they wait and share take(), which moves the bytes out
 * and recycles the caller's old buffer.
 */
#include "batch_queue.h"
#include "sliced_wait.h"

#include <algorithm>
#include <utility>

namespace tsrec {

BatchQueue::BatchQueue(std::size_t capacityBytes) : capacity_(capacityBytes) {}

bool BatchQueue::push(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return true;
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            counts_.lateBytes += size;
            return false;
        }
        counts_.receivedBytes += size;
        // Subtracting can't wrap, since queuedBytes never exceeds capacity_, while adding `size`
        // might. With capacity 1000 and 900 queued, 100 bytes fit and 101 are dropped.
        if (size > capacity_ - counts_.queuedBytes) {
            counts_.droppedBytes += size;
            ++counts_.droppedBatches;
            dropping_ = true;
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
        // The exchanges hand the pending marks to this batch and clear them. A refused push leaves
        // breakNext_ set, so the break reaches the next batch that is queued.
        batches_.push_back({std::move(buffer), now, std::exchange(dropping_, false), std::exchange(breakNext_, false)});
        counts_.queuedBytes += size;
        counts_.peakBytes = std::max(counts_.peakBytes, counts_.queuedBytes);
    }
    ready_.notify_one();
    return true;
}

bool BatchQueue::pop(std::vector<std::uint8_t> &batch) {
    Clock::time_point arrived;
    return pop(batch, arrived, Clock::time_point::max()) == Popped::Batch;
}

BatchQueue::Popped BatchQueue::pop(std::vector<std::uint8_t> &batch, Clock::time_point &arrived,
                                   Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto any = [this] { return !batches_.empty() || closed_; };
    if (deadline == Clock::time_point::max()) {
        tsr::waitSliced(ready_, lock, any);
    } else if (!tsr::waitSlicedUntil(ready_, lock, deadline, any)) {
        return Popped::TimedOut;
    }
    return take(batch, arrived);
}

BatchQueue::Popped BatchQueue::tryPop(std::vector<std::uint8_t> &batch, Clock::time_point &arrived) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (batches_.empty() && !closed_) return Popped::TimedOut;
    return take(batch, arrived);
}

BatchQueue::Popped BatchQueue::take(std::vector<std::uint8_t> &batch, Clock::time_point &arrived) {
    // Callers get here with a batch queued or the queue closed, so empty means closed; `batch`
    // keeps its old contents then.
    if (batches_.empty()) return Popped::Closed;
    // A vector without storage isn't worth recycling, so a fresh one adds nothing to the free
    // list.
    if (batch.capacity() > 0) free_.push_back(std::move(batch));
    batch = std::move(batches_.front().bytes);
    arrived = batches_.front().arrived;
    poppedAfterDrop_ = batches_.front().afterDrop;
    poppedAfterBreak_ = batches_.front().afterBreak;
    batches_.pop_front();
    counts_.queuedBytes -= batch.size();
    return Popped::Batch;
}

void BatchQueue::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

void BatchQueue::markBreak() {
    std::lock_guard<std::mutex> lock(mutex_);
    breakNext_ = true;
}

QueueCounts BatchQueue::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

}  // namespace tsrec
