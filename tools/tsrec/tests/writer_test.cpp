/*
 * Runs a Writer on its own thread between a BatchQueue and an in-memory output, then compares what
 * the output got with the writer's counts. Each test pushes a built stream in pieces, closes the
 * queue and joins; the close must come first, because the writer's loop ends only when the queue
 * reports it is closed. After the join the results can be read without locking.
 */
#include "writer.h"
#include "test_output.h"
#include "ts_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace tsrec {
namespace {

using test::TestOutput;

// A failed ASSERT_TRUE leaves only this helper, not the test that called it. The last piece is
// shorter when the stream is not a multiple of `piece`.
void pushInPieces(BatchQueue &queue, const std::vector<std::uint8_t> &stream, std::size_t piece) {
    for (std::size_t at = 0; at < stream.size(); at += piece)
        ASSERT_TRUE(queue.push(stream.data() + at, std::min(piece, stream.size() - at)));
}

// Holds each batch until 20 ms after it arrived, as a paced output does.
class HoldingOutput final : public Output {
public:
    WriteOutcome write(const std::uint8_t *data, std::size_t size) override { return write(data, size, Clock::now()); }
    // The whole batch counts as accepted although it is only held, so the writer counts bytes as
    // written before they show up in `sent`.
    WriteOutcome write(const std::uint8_t *data, std::size_t size, Clock::time_point arrived) override {
        std::lock_guard<std::mutex> lock(mutex);
        held.push_back({{data, data + size}, arrived + std::chrono::milliseconds(20)});
        WriteOutcome outcome;
        outcome.accepted = size;
        return outcome;
    }
    // No value tells the writer that nothing is held, so it can block on the queue. Once the
    // stream has ended, the earliest possible time makes everything due at once.
    std::optional<Clock::time_point> nextSend() const override {
        std::lock_guard<std::mutex> lock(mutex);
        if (held.empty()) return std::nullopt;
        return ended ? Clock::time_point::min() : held.front().second;
    }
    WriteOutcome sendDue(Clock::time_point now) override {
        std::lock_guard<std::mutex> lock(mutex);
        while (!held.empty() && (ended || held.front().second <= now)) {
            sent.insert(sent.end(), held.front().first.begin(), held.front().first.end());
            held.pop_front();
        }
        return {};
    }
    // Sends nothing itself: the writer goes on calling nextSend() and sendDue() until nothing is
    // held.
    void endOfStream() override { ended = true; }
    bool close(std::string &) override { return true; }
    void discard() override {}
    std::string destination() const override { return "the holding output"; }

    std::size_t sentBytes() const {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }

    // Guards `held` and `sent`, since the test thread polls sentBytes() while the writer thread
    // fills them. `ended` is atomic because it is read without this lock.
    mutable std::mutex mutex;
    std::deque<std::pair<std::vector<std::uint8_t>, Clock::time_point>> held;
    std::vector<std::uint8_t> sent;
    std::atomic<bool> ended{false};
};

// The writer wakes for what an output holds when it is due, with no batch
// to wake it, and at the end sends the rest before it finishes.
TEST(Writer, SendsWhatAnOutputHoldsWhenItIsDue) {
    test::StreamBuilder builder;
    builder.run(0x100, 20);
    BatchQueue queue(1 << 20);
    HoldingOutput sink;
    Writer writer(queue, sink);
    writer.start();
    pushInPieces(queue, builder.stream(), std::size_t{188} * 10);
    // The deadline only bounds a failing run; the loop stops as soon as everything is sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sink.sentBytes() < builder.stream().size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sink.sentBytes(), builder.stream().size()) << "sent before the queue closed";
    EXPECT_FALSE(sink.ended);

    // These bytes may still be held when the queue closes, so they cover the sending after
    // endOfStream().
    pushInPieces(queue, builder.stream(), std::size_t{188} * 10);
    queue.close();
    writer.join();
    EXPECT_TRUE(sink.ended);
    EXPECT_EQ(sink.sentBytes(), 2 * builder.stream().size());
    EXPECT_EQ(writer.counts().writtenBytes, 2 * builder.stream().size());
}

TEST(Writer, WritesEveryBatchInOrderAndChecksTheStream) {
    test::StreamBuilder builder;
    builder.run(0x100, 30).skip(0x100).run(0x100, 30).bytes(50, 0x47);  // one gap, an incomplete tail
    BatchQueue queue(1 << 20);
    TestOutput sink;
    Writer writer(queue, sink);
    writer.start();
    // 1000 is not a multiple of 188: five packets take 940 bytes and the sixth is split between
    // two pieces.
    pushInPieces(queue, builder.stream(), 1000);
    queue.close();
    writer.join();

    // Every byte, the partial packet at the end included.
    EXPECT_EQ(sink.bytes, builder.stream());
    const WriterCounts counts = writer.counts();
    EXPECT_EQ(counts.writtenBytes, builder.stream().size());
    EXPECT_EQ(counts.unwrittenBytes, 0u);
    EXPECT_FALSE(counts.failed);
    EXPECT_EQ(counts.stream.packets, 60u);
    EXPECT_EQ(counts.stream.continuityErrors, 1u);
    EXPECT_EQ(counts.stream.syncLosses, 1u);  // the packet cut short at the end
}

TEST(Writer, StopsWritingAtTheFirstErrorAndKeepsDrainingTheQueue) {
    test::StreamBuilder builder;
    builder.run(0x100, 100);
    BatchQueue queue(1 << 20);
    TestOutput sink;
    // The limit falls inside the third piece of 1000 bytes, so a write is accepted in part.
    sink.capacity = 2500;
    // Atomic because the callback runs on the writer's thread.
    std::atomic<int> failures{0};
    Writer writer(queue, sink, [&] { ++failures; });
    writer.start();
    pushInPieces(queue, builder.stream(), 1000);
    queue.close();
    writer.join();

    const WriterCounts counts = writer.counts();
    EXPECT_TRUE(counts.failed);
    EXPECT_EQ(counts.error, "No space left on device");
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(sink.failures, 1);  // no write after the failed one
    // What the output holds, the part of the failed write included, and
    // packets counted from those bytes only.
    EXPECT_EQ(counts.writtenBytes, 2500u);
    EXPECT_EQ(sink.bytes.size(), 2500u);
    // 2500 / 188 is 13 whole packets (2444 bytes); the 56 bytes left over are not counted as one.
    EXPECT_EQ(counts.stream.packets, 2500u / 188);
    // Of 18800 bytes, 2500 are written and 16300 are not: every byte pushed lands in one of the
    // two counts.
    EXPECT_EQ(counts.writtenBytes + counts.unwrittenBytes, builder.stream().size());
    EXPECT_EQ(queue.counts().queuedBytes, 0u);
}

}  // namespace
}  // namespace tsrec
