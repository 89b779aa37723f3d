/*
 * Feeds built transport streams to CleanEnd in slices of several sizes and checks that what comes
 * out is a prefix of the input, cut where no video frame or audio unit is left broken. A stream is
 * built in full first, then passed to push piece by piece, which appends to one released buffer;
 * finish comes last and returns the number of bytes left out. The later tests also read held()
 * before finish, to see how much is kept back while data still arrives.
 */
#include "clean_end.h"
#include "ts_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tsrec {
namespace {

using test::StreamBuilder;

constexpr std::uint16_t kVideo = 0x100, kAudio = 0x101, kTables = 0x1000;
constexpr std::size_t kPacket = 188;

// A PES with a length that fills exactly `packets` packets.
std::uint16_t audioLength(int packets) { return static_cast<std::uint16_t>(packets * 184 - 6); }

// Video gets length 0, so its end shows only when the next frame starts. pesStart makes the first
// packet itself, hence packets - 1.
void videoFrame(StreamBuilder &s, int packets) { s.pesStart(kVideo, 0).run(kVideo, packets - 1); }
// Audio states its length, so a unit is known to be whole by count: for 2 packets it is 2 * 184 -
// 6 = 362. Above 356 packets the length no longer fits 16 bits.
void audioUnit(StreamBuilder &s, int packets) { s.pesStart(kAudio, audioLength(packets)).run(kAudio, packets - 1); }

struct Case {
    const char *name;
    std::function<void(StreamBuilder &)> build;
    std::size_t keptPackets;  // the rest is left out
};

const Case kCases[] = {
    {"ends before the last, unfinished frame",
     [](StreamBuilder &s) {
         videoFrame(s, 3);
         audioUnit(s, 2);
         videoFrame(s, 3);
         audioUnit(s, 2);
         videoFrame(s, 2);
     },
     10},
    {"not where an audio PES is still open",
     [](StreamBuilder &s) {
         videoFrame(s, 3);
         s.pesStart(kAudio, audioLength(2));
         videoFrame(s, 2);  // audio unfinished when this frame starts
         // Only this packet completes the audio unit, so the frame that starts after 8 packets is
         // the first later start with nothing open.
         s.run(kAudio, 1);
         s.run(kVideo, 1);
         videoFrame(s, 2);
     },
     8},
    {"all left out when no point was whole",
     [](StreamBuilder &s) {
         videoFrame(s, 3);
         s.pesStart(kAudio, audioLength(2));
         videoFrame(s, 2);
     },
     0},
    {"tables between frames count as part of the frame before",
     [](StreamBuilder &s) {
         videoFrame(s, 2);
         s.tableStart(0).tableStart(kTables);
         videoFrame(s, 2);
     },
     4},
    {"audio alone, every unit whole: nothing left out",
     [](StreamBuilder &s) {
         audioUnit(s, 2);
         audioUnit(s, 3);
     },
     5},
    {"audio alone, the last unit cut short",
     [](StreamBuilder &s) {
         audioUnit(s, 2);
         s.pesStart(kAudio, audioLength(3)).run(kAudio, 1);
     },
     2},
    {"no PES at all: nothing to hold back", [](StreamBuilder &s) { s.run(0x200, 7); }, 7},
    {"a partial packet at the end is left out",
     [](StreamBuilder &s) {
         audioUnit(s, 2);
         s.bytes(100, 0x47);
     },
     2},
    {"sync lost: passed on as it came",
     [](StreamBuilder &s) {
         videoFrame(s, 2);
         // These zeros stand at offset 376, where a sync byte is due. All 762 bytes must come
         // through, which is no whole number of packets, so the case uses SIZE_MAX.
         s.bytes(10, 0x00);
         videoFrame(s, 2);
     },
     SIZE_MAX},
};

TEST(CleanEnd, KeepsTheStreamUpToItsLastWholePointWhateverTheBatches) {
    for (const Case &c : kCases) {
        StreamBuilder builder;
        c.build(builder);
        const std::vector<std::uint8_t> &stream = builder.stream();
        const std::size_t kept = c.keptPackets == SIZE_MAX ? stream.size() : c.keptPackets * kPacket;
        // A piece of 187 moves the cut by one byte per packet, and 1000 is 5 packets and 60 bytes,
        // so packets get split at many different places.
        for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{187}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            CleanEnd cleanEnd;
            std::vector<std::uint8_t> released;
            for (std::size_t at = 0; at < stream.size(); at += piece)
                cleanEnd.push(stream.data() + at, std::min(piece, stream.size() - at), released);
            const std::size_t leftOut = cleanEnd.finish(released);
            // This has to stop the test on failure: std::equal below reads as many bytes from
            // stream as released holds.
            ASSERT_LE(released.size(), stream.size());
            EXPECT_EQ(released.size(), kept);
            EXPECT_TRUE(std::equal(released.begin(), released.end(), stream.begin())) << "not a prefix";
            EXPECT_EQ(leftOut, stream.size() - released.size());
        }
    }
}

// Bytes are released as soon as a later point proves them whole, not only
// at the end: a long recording is not held in memory.
TEST(CleanEnd, ReleasesWholeFramesWhileRecording) {
    StreamBuilder builder;
    videoFrame(builder, 3);
    audioUnit(builder, 2);
    // Taken before the next frame is added: 5 packets, 940 bytes. The one packet that follows
    // proves them whole and is itself held.
    const std::size_t firstPart = builder.stream().size();
    videoFrame(builder, 1);
    CleanEnd cleanEnd;
    std::vector<std::uint8_t> released;
    cleanEnd.push(builder.stream().data(), builder.stream().size(), released);
    EXPECT_EQ(released.size(), firstPart);
    EXPECT_EQ(cleanEnd.held(), kPacket);
}

// A frame far larger than frames are is not held back in full.
TEST(CleanEnd, HoldsBackNoMoreThanItsLimit) {
    StreamBuilder builder;
    // A single frame of 5640 bytes, with no later start to prove it whole, against a limit of
    // 1880: at least 3760 bytes must be let go.
    videoFrame(builder, 30);
    const std::vector<std::uint8_t> &stream = builder.stream();
    for (std::size_t piece : {kPacket, std::size_t{1000}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        CleanEnd cleanEnd(10 * kPacket);
        std::vector<std::uint8_t> released;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            cleanEnd.push(stream.data() + at, std::min(piece, stream.size() - at), released);
            EXPECT_LE(cleanEnd.held(), 10 * kPacket);
        }
        const std::size_t leftOut = cleanEnd.finish(released);
        EXPECT_GE(released.size(), stream.size() - 10 * kPacket);
        EXPECT_EQ(released.size() + leftOut, stream.size());
        EXPECT_TRUE(std::equal(released.begin(), released.end(), stream.begin()));
    }
}

}  // namespace
}  // namespace tsrec
