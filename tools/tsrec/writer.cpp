#include "writer.h"

#include "packet.h"

#include <algorithm>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tsrec {

namespace {

// The longest sleep while the output holds bytes: a batch that came
// meanwhile may make something due sooner.
constexpr auto kLongestNap = std::chrono::milliseconds(5);

// Sleeps, waking for nothing else; not for less than kSendAhead. On Windows a plain Sleep (1 ms steps with
// the timer at its finest), which Wine serves within the process, where a
// timed wait on a condition costs a round trip to its server.
void nap(Writer::Clock::duration d) {
    if (d < kSendAhead) return;
#ifdef _WIN32
    Sleep(static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
#else
    std::this_thread::sleep_for(d);
#endif
}

// How long until `due`, at most kLongestNap.
Writer::Clock::duration untilDue(Writer::Clock::time_point due) {
    const Writer::Clock::time_point now = Writer::Clock::now();
    return due > now ? std::min<Writer::Clock::duration>(due - now, kLongestNap) : Writer::Clock::duration::zero();
}

}  // namespace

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
        // An output that holds bytes has the writer sleep until they are
        // due (batches wait in the queue meanwhile, stamped with their
        // arrival), else it waits for the next batch.
        const std::optional<Clock::time_point> due = writing ? output_.nextSend() : std::nullopt;
        Clock::time_point arrived;
        BatchQueue::Popped popped;
        if (due) {
            nap(untilDue(*due));
            popped = queue_.tryPop(batch, arrived);
        } else {
            popped = queue_.pop(batch, arrived, Clock::time_point::max());
        }
        if (popped == BatchQueue::Popped::Closed) break;
        if (popped == BatchQueue::Popped::Batch) {
            if (!writing) {
                std::lock_guard<std::mutex> lock(mutex_);
                counts_.unwrittenBytes += batch.size();
                continue;
            }
            // The check knows the stream's gap there is tsrec's own.
            if (queue_.poppedAfterDrop()) checker_.gap();
            if (queue_.poppedAfterBreak()) {
                checker_.restart();
                output_.streamBreak();
            }
            writing = write(batch, arrived);
        }
        if (writing) writing = sendDue();
    }
    if (writing) {
        output_.endOfStream();
        for (std::optional<Clock::time_point> due = output_.nextSend(); writing && due; due = output_.nextSend()) {
            nap(untilDue(*due));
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
        // What the output held and now can't send was never written, nor
        // were the packets that ended within it (the check counted them).
        const std::uint64_t lost = std::min<std::uint64_t>(outcome.lost, counts_.writtenBytes);
        const std::uint64_t lostPackets =
            counts_.writtenBytes / ts::kPacketSize - (counts_.writtenBytes - lost) / ts::kPacketSize;
        counts_.stream.packets -= std::min(counts_.stream.packets, lostPackets);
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
