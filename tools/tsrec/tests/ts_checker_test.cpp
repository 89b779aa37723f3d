#include "ts_checker.h"
#include "ts_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tsrec {
namespace {

using test::PacketSpec;
using test::StreamBuilder;

struct Expected {
    std::uint64_t packets, syncLosses, continuityErrors, transportErrors;
};

struct Case {
    const char *name;
    std::function<void(StreamBuilder &)> build;
    Expected expected;
};

// Feeds `stream` in pieces of `piece` bytes (0: all at once).
StreamCounts check(const std::vector<std::uint8_t> &stream, std::size_t piece) {
    TsChecker checker;
    // An empty stream gets a piece size of 1, so the step is never 0; the loop then ends without
    // feeding anything.
    if (piece == 0) piece = stream.size() > 0 ? stream.size() : 1;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        checker.feed(stream.data() + at, std::min(piece, stream.size() - at));
    checker.finish();
    return checker.counts();
}

// Counters start at 0 on each PID, so 5 packets, a skip and 5 more send 0 to 4 and then 6 to 10:
// ten packets and one error. A gap counts once however wide it is: in the case with two PIDs, one
// skips 4 values and the other 1, which makes 2 errors.
const Case kCases[] = {
    {"clean, two PIDs, counters wrapping",
     [](StreamBuilder &s) {
         for (int i = 0; i < 20; ++i) s.run(0x100, 1).run(0x101, 1);
     },
     {40, 0, 0, 0}},
    {"one packet lost on a PID", [](StreamBuilder &s) { s.run(0x100, 5).skip(0x100).run(0x100, 5); }, {10, 0, 1, 0}},
    {"a gap on each of two PIDs",
     [](StreamBuilder &s) { s.run(0x100, 3).run(0x200, 3).skip(0x100, 4).skip(0x200).run(0x100, 3).run(0x200, 3); },
     {12, 0, 2, 0}},
    {"one duplicate is allowed", [](StreamBuilder &s) { s.run(0x100, 3).duplicate().run(0x100, 3); }, {7, 0, 0, 0}},
    {"a second duplicate is not",
     [](StreamBuilder &s) { s.run(0x100, 3).duplicate().duplicate().run(0x100, 3); },
     {8, 0, 1, 0}},
    {"adaptation-field-only packets keep the counter",
     [](StreamBuilder &s) {
         s.run(0x100, 3);
         PacketSpec spec;
         spec.payload = false;
         spec.counter = 2;  // the counter of the last packet with payload
         s.packet(spec).packet(spec);
         s.run(0x100, 3);
     },
     {8, 0, 0, 0}},
    {"a discontinuity indicator allows a jump",
     [](StreamBuilder &s) {
         s.run(0x100, 3);
         PacketSpec spec;
         spec.counter = 9;
         spec.discontinuity = true;
         s.packet(spec).run(0x100, 3);
     },
     {7, 0, 0, 0}},
    {"a jump without the indicator is an error",
     [](StreamBuilder &s) {
         s.run(0x100, 3);
         PacketSpec spec;
         spec.counter = 9;
         // Gives this packet the same one-byte adaptation field as in the case before, but with
         // the flag clear, so the indicator alone makes the difference.
         spec.adaptation = true;
         s.packet(spec).run(0x100, 3);
     },
     {7, 0, 1, 0}},
    {"null packets carry no counter",
     [](StreamBuilder &s) {
         PacketSpec null;
         null.pid = 0x1FFF;
         s.run(0x100, 2).packet(null);
         null.counter = 7;
         s.packet(null).run(0x100, 2);
     },
     {6, 0, 0, 0}},
    {"transport error flags are counted, their counters still followed",
     [](StreamBuilder &s) {
         s.run(0x100, 2);
         PacketSpec damaged;
         damaged.counter = s.nextCounter(0x100);
         damaged.transportError = true;
         // The calls before this one are evaluated before its argument (since C++17), so the
         // lambda reads the counter after run(): 0 and 1 are sound, 2 is damaged, 3 and 4 are
         // sound, 5 is damaged.
         s.packet(damaged).run(0x100, 2).packet([&] {
             damaged.counter = s.nextCounter(0x100);
             return damaged;
         }());
     },
     {6, 0, 0, 2}},
    {"junk between packets is one sync loss",
     [](StreamBuilder &s) { s.run(0x100, 3).bytes(50, 0x00).run(0x100, 3); },
     {6, 1, 0, 0}},
    {"junk full of sync bytes is passed over",
     [](StreamBuilder &s) { s.run(0x100, 3).bytes(1, 0x00).bytes(40, 0x47).run(0x100, 3); },
     {6, 1, 0, 0}},
    {"a stream that starts out of sync", [](StreamBuilder &s) { s.bytes(100, 0x11).run(0x100, 4); }, {4, 1, 0, 0}},
    {"two separate losses",
     [](StreamBuilder &s) { s.run(0x100, 2).bytes(3, 0).run(0x100, 2).bytes(200, 0).run(0x100, 2); },
     {6, 2, 0, 0}},
    {"an incomplete last packet", [](StreamBuilder &s) { s.run(0x100, 3).bytes(100, 0x47); }, {3, 1, 0, 0}},
    {"empty", [](StreamBuilder &) {}, {0, 0, 0, 0}},
};

// Where tsrec's own queue dropped bytes, the counters that break and the
// packet cut short are that gap, not the stream's errors; a gap later on is
// the stream's again.
TEST(TsChecker, CountsTheGapsOfItsOwnDropsApart) {
    StreamBuilder before, after;
    before.run(0x100, 5).run(0x101, 5);
    after.skip(0x100, 3).skip(0x101, 1);                          // counters 3 and 1 where 5 was due on both
    after.run(0x100, 4).run(0x101, 4).skip(0x100).run(0x100, 1);  // one real gap
    TsChecker checker;
    checker.feed(before.stream().data(), before.stream().size());
    checker.feed(before.stream().data(), 100);  // the start of a packet, the rest dropped
    // Has to come between the last bytes before the loss and the first after it. It accounts for
    // the cut packet and for the first break on each PID, hence 2 own gaps and no sync loss; the
    // skipped 7 on 0x100 comes later and is a continuity error.
    checker.gap();
    checker.feed(after.stream().data(), after.stream().size());
    checker.finish();
    EXPECT_EQ(checker.counts().ownGaps, 2u);
    EXPECT_EQ(checker.counts().continuityErrors, 1u);
    EXPECT_EQ(checker.counts().syncLosses, 0u);
    EXPECT_EQ(checker.counts().packets, 10u + 9u);
}

// A capture started again after a reconnect: the new stream's counters
// start where they like, which is no error there, nor a gap of tsrec's;
// a gap later on is the stream's again. Without the restart the same bytes
// are errors.
TEST(TsChecker, TakesARestartedStreamsCountersAsNew) {
    StreamBuilder before, after;
    before.run(0x100, 5).run(0x101, 5);
    after.skip(0x100, 7).skip(0x101, 2);
    after.run(0x100, 3).run(0x101, 3).skip(0x100).run(0x100, 1);  // one real gap
    for (const bool restarted : {true, false}) {
        TsChecker checker;
        checker.feed(before.stream().data(), before.stream().size());
        if (restarted) checker.restart();
        checker.feed(after.stream().data(), after.stream().size());
        checker.finish();
        EXPECT_EQ(checker.counts().continuityErrors, restarted ? 1u : 3u);
        EXPECT_EQ(checker.counts().ownGaps, 0u);
        EXPECT_EQ(checker.counts().packets, 10u + 7u);
    }
}

TEST(TsChecker, CountsTheSameWhateverTheBatchBoundaries) {
    for (const Case &c : kCases) {
        StreamBuilder builder;
        c.build(builder);
        // 0 feeds the stream whole and 1 byte by byte; 187 and 189 move the cut by one byte from
        // packet to packet, and 1000 holds five packets and part of a sixth.
        for (std::size_t piece :
             {std::size_t{0}, std::size_t{1}, std::size_t{187}, std::size_t{189}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const StreamCounts counts = check(builder.stream(), piece);
            EXPECT_EQ(counts.packets, c.expected.packets);
            EXPECT_EQ(counts.syncLosses, c.expected.syncLosses);
            EXPECT_EQ(counts.continuityErrors, c.expected.continuityErrors);
            EXPECT_EQ(counts.transportErrors, c.expected.transportErrors);
            EXPECT_EQ(counts.errors(),
                      c.expected.syncLosses + c.expected.continuityErrors + c.expected.transportErrors);
        }
    }
}

// While hunting, a 0x47 inside data must not be taken for the start of a
// packet unless the next packet starts where it should.
TEST(TsChecker, LocksOnlyWhereTheNextPacketConfirmsIt) {
    StreamBuilder builder;
    // None of the 40 false sync bytes is confirmed: they lie 1 to 40 bytes before the next real
    // packet, so 188 bytes further on is its offset 187 down to 148, which is 0xAB payload. All 41
    // junk bytes are therefore skipped.
    builder.run(0x100, 2).bytes(1, 0x00).bytes(40, 0x47).run(0x100, 3);
    const StreamCounts counts = check(builder.stream(), 0);
    EXPECT_EQ(counts.syncLosses, 1u);
    EXPECT_EQ(counts.skippedBytes, 41u);
    EXPECT_EQ(counts.packets, 5u);
}

}  // namespace
}  // namespace tsrec
