#include "writer.h"
#include "test_output.h"
#include "ts_stream.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tsrec {
namespace {

using test::TestOutput;

void pushInPieces(BatchQueue &queue, const std::vector<std::uint8_t> &stream, std::size_t piece) {
    for (std::size_t at = 0; at < stream.size(); at += piece)
        ASSERT_TRUE(queue.push(stream.data() + at, std::min(piece, stream.size() - at)));
}

TEST(Writer, WritesEveryBatchInOrderAndChecksTheStream) {
    test::StreamBuilder builder;
    builder.run(0x100, 30).skip(0x100).run(0x100, 30).bytes(50, 0x47);  // one gap, an incomplete tail
    BatchQueue queue(1 << 20);
    TestOutput sink;
    Writer writer(queue, sink);
    writer.start();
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
    sink.capacity = 2500;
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
    EXPECT_EQ(counts.stream.packets, 2500u / 188);
    EXPECT_EQ(counts.writtenBytes + counts.unwrittenBytes, builder.stream().size());
    EXPECT_EQ(queue.counts().queuedBytes, 0u);
}

}  // namespace
}  // namespace tsrec
