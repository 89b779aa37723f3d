// The writer thread: takes batches off the queue, writes every byte to the
// output and checks the stream the output took. When the output fails or
// its reader goes away it stops writing, says so once through `onEnd`, and
// keeps draining the queue so the SDK thread never meets a full queue on
// its account.
#pragma once

#include "batch_queue.h"
#include "output/output.h"
#include "ts_checker.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tsrec {

struct WriterCounts {
    std::uint64_t writtenBytes = 0;    // what the output took, a partial failed write included
    std::uint64_t unwrittenBytes = 0;  // the rest of a failed write, and what came after it
    StreamCounts stream;               // of what was written
    bool failed = false;
    bool readerGone = false;  // the output's reader went away
    std::string error;        // the write error, when failed
};

class Writer {
public:
    using Clock = std::chrono::steady_clock;

    // `onEnd` runs once, on the writer thread, after a write error or when
    // the reader went away.
    Writer(BatchQueue &queue, Output &output, std::function<void()> onEnd = {});
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void start();
    // True once the queue is closed and drained, or at the deadline false.
    bool waitFinished(Clock::time_point deadline);
    // Returns once the queue is closed and drained; the stream check is then
    // complete, including an incomplete last packet.
    void join();

    WriterCounts counts() const;

private:
    void run();
    // False once writing has ended.
    bool write(const std::vector<std::uint8_t> &bytes, Clock::time_point arrived);
    // What the output holds and is due; false once writing has ended.
    bool sendDue();
    bool ended(const WriteOutcome &outcome);

    BatchQueue &queue_;
    Output &output_;
    std::function<void()> onEnd_;
    TsChecker checker_;
    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool finished_ = false;
    WriterCounts counts_;
    std::thread thread_;
};

}  // namespace tsrec
