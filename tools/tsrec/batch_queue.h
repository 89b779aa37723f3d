// The hand-over between the SDK's delivery thread and the writer thread.
// push() copies a batch and returns at once: it never waits for the writer,
// so the disk can't stall the device. The queue holds at most a fixed number
// of bytes; a batch that doesn't fit is dropped and counted, never lost in
// silence. Buffers go back to a free list and are reused, so a steady
// recording stops allocating once the queue has warmed up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tsrec {

struct QueueCounts {
    std::uint64_t receivedBytes = 0;  // every byte offered to push()
    std::uint64_t droppedBytes = 0;   // offered while the queue was full
    std::uint64_t droppedBatches = 0;
    std::uint64_t lateBytes = 0;  // offered after close(), not part of the recording
    std::size_t queuedBytes = 0;
    std::size_t peakBytes = 0;
};

class BatchQueue {
public:
    using Clock = std::chrono::steady_clock;
    enum class Popped { Batch, TimedOut, Closed };

    explicit BatchQueue(std::size_t capacityBytes);

    // Any thread, one at a time. False when the batch was dropped: the
    // queue was full (counted as dropped) or closed (counted as late).
    bool push(const std::uint8_t *data, std::size_t size);
    // Writer thread: waits for the next batch and moves it into `batch`
    // (whose old storage is kept for reuse). False once the queue is closed
    // and empty.
    bool pop(std::vector<std::uint8_t> &batch);
    // The same, waiting until `deadline` at most; `arrived` gets the time
    // the batch was pushed, for an output that sends by the stream's clock.
    Popped pop(std::vector<std::uint8_t> &batch, Clock::time_point &arrived, Clock::time_point deadline);
    // The same without waiting.
    Popped tryPop(std::vector<std::uint8_t> &batch, Clock::time_point &arrived);
    // No more batches: pop() returns what is queued, then false.
    void close();
    // The stream starts afresh with the next batch pushed (the capture was
    // started again after a reconnect).
    void markBreak();

    QueueCounts counts() const;
    std::size_t capacity() const { return capacity_; }
    // Writer thread, after a pop that returned a batch: batches were dropped
    // right before it, so the stream has a gap of tsrec's own making there.
    bool poppedAfterDrop() const { return poppedAfterDrop_; }
    // The same: markBreak() came right before it.
    bool poppedAfterBreak() const { return poppedAfterBreak_; }

private:
    // Under the lock: the next batch, or Closed when there is none.
    Popped take(std::vector<std::uint8_t> &batch, Clock::time_point &arrived);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    struct Batch {
        std::vector<std::uint8_t> bytes;
        Clock::time_point arrived;
        bool afterDrop = false;   // batches were dropped right before this one
        bool afterBreak = false;  // markBreak() came right before it
    };
    std::deque<Batch> batches_;
    std::vector<std::vector<std::uint8_t>> free_;
    QueueCounts counts_;
    bool closed_ = false;
    bool dropping_ = false;         // the latest push was dropped
    bool poppedAfterDrop_ = false;  // of the batch last taken
    bool breakNext_ = false;        // markBreak() came and no batch was queued since
    bool poppedAfterBreak_ = false;
};

}  // namespace tsrec
