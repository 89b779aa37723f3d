/*
 * Checks the byte-limited queue between a capture callback and a writer, first on one thread with
 * exact counts, then with a producer and a consumer running at once. The tests pin down how push()
 * and pop() behave when the queue is full, closed or given nothing, and how received, dropped and
 * late bytes are kept apart. Each closes the queue before a pop() that is meant to return false.
 */
#include "batch_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace tsrec {
namespace {

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t value) {
    return std::vector<std::uint8_t>(size, value);
}

TEST(BatchQueue, HandsOverBatchesWholeAndInOrder) {
    BatchQueue queue(1000);
    for (std::uint8_t i = 1; i <= 3; ++i) {
        // Size and fill value both differ per batch, so merged, split or swapped batches would
        // fail the comparison.
        const auto batch = filled(std::size_t{100} * i, i);
        ASSERT_TRUE(queue.push(batch.data(), batch.size()));
    }
    std::vector<std::uint8_t> batch;
    for (std::uint8_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(queue.pop(batch));
        EXPECT_EQ(batch, filled(std::size_t{100} * i, i));
    }
    EXPECT_EQ(queue.counts().queuedBytes, 0u);
    // The peak is 100 + 200 + 300 and stays after the queue has drained.
    EXPECT_EQ(queue.counts().peakBytes, 600u);
}

TEST(BatchQueue, DropsAndCountsWhatDoesNotFitThenTakesMoreOnceDrained) {
    BatchQueue queue(500);
    const auto batch = filled(200, 7);
    EXPECT_TRUE(queue.push(batch.data(), batch.size()));
    EXPECT_TRUE(queue.push(batch.data(), batch.size()));
    EXPECT_FALSE(queue.push(batch.data(), batch.size()));  // 600 > 500
    const auto small = filled(100, 8);
    EXPECT_TRUE(queue.push(small.data(), small.size()));  // exactly full
    EXPECT_FALSE(queue.push(small.data(), 1));

    QueueCounts counts = queue.counts();
    // Refused are 200 and 1 bytes. Received counts them too: 500 queued + 201 dropped = 701.
    EXPECT_EQ(counts.droppedBytes, 201u);
    EXPECT_EQ(counts.droppedBatches, 2u);
    EXPECT_EQ(counts.receivedBytes, 701u);
    EXPECT_EQ(counts.queuedBytes, 500u);

    std::vector<std::uint8_t> out;
    ASSERT_TRUE(queue.pop(out));
    EXPECT_FALSE(queue.poppedAfterDrop());
    // The pop left 300 bytes, so 200 more fill the queue exactly. Still queued are 200 from before
    // any drop, 100 pushed after the first drop and this batch, pushed after the second: false,
    // true, true.
    EXPECT_TRUE(queue.push(batch.data(), batch.size()));
    EXPECT_EQ(queue.counts().droppedBatches, 2u);
    // Each batch that follows a drop says so when taken: the writer's check
    // knows the gap there is tsrec's own.
    for (const bool afterDrop : {false, true, true}) {
        ASSERT_TRUE(queue.pop(out));
        EXPECT_EQ(queue.poppedAfterDrop(), afterDrop) << out.size();
    }
}

TEST(BatchQueue, CloseLetsTheWriterDrainAndCountsLateBatchesApart) {
    BatchQueue queue(1000);
    const auto batch = filled(10, 1);
    queue.push(batch.data(), batch.size());
    queue.close();
    EXPECT_FALSE(queue.push(batch.data(), batch.size()));
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(queue.pop(out));
    EXPECT_FALSE(queue.pop(out));
    const QueueCounts counts = queue.counts();
    // A push after close() counts only as late, so received stays at the 10 bytes accepted
    // earlier.
    EXPECT_EQ(counts.lateBytes, 10u);
    EXPECT_EQ(counts.droppedBytes, 0u);
    EXPECT_EQ(counts.receivedBytes, 10u);
}

TEST(BatchQueue, EmptyBatchesAreNoBatches) {
    BatchQueue queue(10);
    // An empty push succeeds but queues nothing, so the pop() after close() finds no batch.
    EXPECT_TRUE(queue.push(nullptr, 0));
    queue.close();
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(queue.pop(out));
}

// A producer thread against a consumer thread, the queue much smaller than
// the stream: every batch arrives whole and in order, or is counted as
// dropped.
TEST(BatchQueue, ConcurrentProducerAndConsumerLoseNothingUncounted) {
    constexpr std::uint32_t kBatches = 5000;
    constexpr std::size_t kSize = 97;
    // Room for 20 batches, 1940 bytes, against 485000 sent, so drops are likely but their number
    // depends on scheduling.
    BatchQueue queue(20 * kSize);
    // A batch: its number in the first four bytes, then bytes that follow
    // from it.
    auto fill = [](std::vector<std::uint8_t> &batch, std::uint32_t number) {
        std::memcpy(batch.data(), &number, sizeof number);
        for (std::size_t i = sizeof number; i < batch.size(); ++i)
            batch[i] = static_cast<std::uint8_t>(std::size_t{number} * 31 + i);
    };
    std::thread producer([&] {
        std::vector<std::uint8_t> batch(kSize);
        for (std::uint32_t i = 0; i < kBatches; ++i) {
            fill(batch, i);
            queue.push(batch.data(), batch.size());
        }
        // Ends the consumer's loop, which runs until pop() returns false.
        queue.close();
    });
    std::vector<std::uint8_t> batch, expected(kSize);
    std::uint64_t delivered = 0;
    // Signed and below zero so that batch 0 passes the first comparison.
    std::int64_t last = -1;
    bool ordered = true, intact = true;
    while (queue.pop(batch)) {
        delivered += batch.size();
        std::uint32_t number = 0;
        std::memcpy(&number, batch.data(), sizeof number);
        // Rebuilds the whole batch from its number, so a mix of two batches shows up as a
        // difference.
        fill(expected, number);
        intact = intact && batch == expected;
        // Greater, not exactly one more, because dropped batches leave gaps in the numbers.
        ordered = ordered && static_cast<std::int64_t>(number) > last;
        last = number;
    }
    // Results are gathered in flags and checked only after the join: an ASSERT leaving the loop
    // early would destroy a joinable thread, which terminates the program.
    producer.join();
    const QueueCounts counts = queue.counts();
    EXPECT_TRUE(intact);
    EXPECT_TRUE(ordered);
    // Only the sum is fixed; how it splits between delivered and dropped varies from run to run.
    EXPECT_EQ(delivered + counts.droppedBytes, std::uint64_t{kBatches} * kSize);
    EXPECT_EQ(counts.receivedBytes, std::uint64_t{kBatches} * kSize);
    EXPECT_LE(counts.peakBytes, 20 * kSize);
}

}  // namespace
}  // namespace tsrec
