// The writer thread: takes batches off the queue, checks the stream it
// writes and writes every byte of it to the sink. On a write error it stops writing, says so once through
// `onFailure`, and keeps draining the queue so the SDK thread never meets a
// full queue on its account.
#pragma once

#include "batch_queue.h"
#include "output_file.h"
#include "ts_checker.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tsrec {

struct WriterCounts {
    std::uint64_t writtenBytes = 0;
    std::uint64_t unwrittenBytes = 0;  // taken off the queue after a write error
    StreamCounts stream;               // of what was written
    bool failed = false;
    std::string error;  // the write error, when failed
};

class Writer {
public:
    // `onFailure` runs once, on the writer thread, after a write error.
    Writer(BatchQueue &queue, ByteSink &sink, std::function<void()> onFailure = {});
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void start();
    // Returns once the queue is closed and drained; the stream check is then
    // complete, including an incomplete last packet.
    void join();

    WriterCounts counts() const;

private:
    void run();
    // False after a write error.
    bool write(const std::vector<std::uint8_t> &bytes);

    BatchQueue &queue_;
    ByteSink &sink_;
    std::function<void()> onFailure_;
    TsChecker checker_;
    mutable std::mutex mutex_;
    WriterCounts counts_;
    std::thread thread_;
};

}  // namespace tsrec
