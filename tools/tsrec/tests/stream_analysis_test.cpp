/*
 * Checks StreamAnalyzer against transport streams made in memory from the simulator's sample.
 * sampleSeconds() builds a clean stream, small helpers drop or alter packets by index, and
 * analyze() feeds the result in pieces and returns the finished report. A table pairs kinds of
 * damage with the findings they must cause, and one test runs all its entries and demands that no
 * other finding appears. Further tests cover positions and times, the M2TS form, input that is no
 * transport stream and a recording cut in the middle. The helpers rely on packets of 188 bytes
 * aligned to the start of the buffer.
 */
#include "stream_analysis.h"

#include "looped_stream.h"
#include "sample.h"
#include "timestamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tsrec {
namespace {

// The simulator's sample in a loop: PAT and PMT (PID 0x1000) about every
// 0.1 s, H.264 on 0x100 with a PCR every 40 ms at most, AAC on 0x101.
constexpr std::uint16_t kVideo = 0x100, kAudio = 0x101, kPmt = 0x1000;

// Takes packets while the next one is due before `seconds`, so the stream ends on a packet
// boundary and repeats the sample as often as needed.
std::vector<std::uint8_t> sampleSeconds(double seconds) {
    const sim::ByteView sample = sim::sampleStream();
    sim::LoopedStream stream(sample.data, sample.size);
    std::vector<std::uint8_t> bytes;
    while (std::chrono::duration<double>(stream.nextTime()).count() < seconds) {
        const std::vector<std::uint8_t> packet = stream.take(1);
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    return bytes;
}

std::uint16_t pidOf(const std::vector<std::uint8_t> &bytes, std::size_t packet) {
    return ts::pid(bytes.data() + packet * ts::kPacketSize);
}

// The packets for which `keep` says false are left out.
std::vector<std::uint8_t> without(const std::vector<std::uint8_t> &bytes,
                                  const std::function<bool(std::size_t index, const std::uint8_t *p)> &drop) {
    // A packet goes when `drop` returns true. The others keep their order and their continuity
    // counters, so a loss shows as a jump in the counter, as in a real recording. The input must
    // hold whole packets.
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i * ts::kPacketSize < bytes.size(); ++i) {
        const std::uint8_t *p = bytes.data() + i * ts::kPacketSize;
        if (!drop(i, p)) out.insert(out.end(), p, p + ts::kPacketSize);
    }
    return out;
}

// The indices of the packets of `pid`.
std::vector<std::size_t> packetsOf(const std::vector<std::uint8_t> &bytes, std::uint16_t pid) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i * ts::kPacketSize < bytes.size(); ++i)
        if (pidOf(bytes, i) == pid) found.push_back(i);
    return found;
}

// A `piece` of 0 means all in one call. Other sizes need not match packets, so the analyzer has to
// join packets split between calls. Empty input is not fed at all and goes straight to finish().
StreamReport analyze(const std::vector<std::uint8_t> &bytes, std::size_t piece = 0) {
    StreamAnalyzer analyzer;
    if (piece == 0) piece = std::max<std::size_t>(bytes.size(), 1);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        analyzer.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    return analyzer.finish();
}

// The text for a failed expectation: each finding that occurred, its full count and the details of
// the occurrences kept, which can be fewer than the count.
std::string findingsText(const StreamReport &report) {
    std::string text;
    for (std::size_t i = 0; i < kFindingCount; ++i) {
        if (report.findings[i].count == 0) continue;
        text += std::string(findingName(static_cast<Finding>(i))) + " " + std::to_string(report.findings[i].count);
        for (const Occurrence &o : report.findings[i].first) text += "\n  " + o.detail;
        text += "\n";
    }
    return text.empty() ? "none" : text;
}

TEST(StreamAnalysis, ACleanRecordingHasNoFindingsAndItsFiguresAreRight) {
    const std::vector<std::uint8_t> bytes = sampleSeconds(10);
    // Whole, in pieces that end inside packets, and in pieces of 7 bytes, where one packet takes
    // at least 27 calls: the report must not depend on the cutting.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1000}, std::size_t{7}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const StreamReport report = analyze(bytes, piece);
        EXPECT_EQ(report.format, StreamReport::Format::Ts);
        EXPECT_EQ(report.errors(2), 0u) << findingsText(report);
        EXPECT_EQ(report.bytes, bytes.size());
        EXPECT_EQ(report.packets, bytes.size() / ts::kPacketSize);
        ASSERT_TRUE(report.seconds.has_value());
        EXPECT_NEAR(*report.seconds, 10.0, 0.1);
        ASSERT_TRUE(report.bitrate.has_value());
        // The rate is worked out again from the measured duration, not the nominal 10 s, so an
        // error in the duration does not show up twice.
        EXPECT_NEAR(*report.bitrate, static_cast<double>(bytes.size()) * 8 / *report.seconds, 1e3);
        EXPECT_EQ(report.videoPid, kVideo);
        EXPECT_TRUE(report.startsWithPat && report.startsWithPmt && report.startsWithKeyframe);
        EXPECT_GE(report.keyframes, 3u);
        ASSERT_TRUE(report.keyframeInterval.has_value());
        EXPECT_GT(*report.keyframeInterval, 0.2);
        EXPECT_GE(*report.longestKeyframeInterval, *report.keyframeInterval);
    }
}

// In a Damage's expectations: at least one, how many depends on the stream.
constexpr std::uint64_t kSome = ~std::uint64_t{0};

// `apply` gets a copy of the clean stream, so one entry's damage cannot reach the next. An empty
// `expected` means that the change must raise no finding.
struct Damage {
    const char *name;
    std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> apply;
    std::vector<std::pair<Finding, std::uint64_t>> expected;  // every other finding: none
};

std::vector<std::uint8_t> withTransportErrors(std::vector<std::uint8_t> bytes, std::size_t count) {
    const std::size_t packets = bytes.size() / ts::kPacketSize;
    // Spreads the flagged packets evenly from packet 10 on: of 8000 packets and a count of 8 they
    // are 10, 1010, 2010 and so on. There must be more than 10 packets per error, or the last
    // index could pass the end. 0x80 in the second header byte is the transport error indicator;
    // the counter stays intact, so no continuity error is expected.
    for (std::size_t k = 0; k < count; ++k) bytes[(10 + k * packets / count) * ts::kPacketSize + 1] |= 0x80;
    return bytes;
}

// Every PCR from packet `from` on moves by `seconds`, as after a splice.
std::vector<std::uint8_t> withPcrJump(std::vector<std::uint8_t> bytes, std::size_t from, double seconds,
                                      bool indicated) {
    bool first = true;
    for (std::size_t i = from; (i + 1) * ts::kPacketSize <= bytes.size(); ++i) {
        std::uint8_t *p = bytes.data() + i * ts::kPacketSize;
        const auto clock = ts::programClock(p);
        if (!clock) continue;
        // Moves the clock in ticks of 27 MHz: 46.8 s is 1,263,600,000 ticks. `seconds` must not be
        // negative, as it is converted to an unsigned number. Timestamps of pictures and sound
        // stay as they are.
        ts::writePcr(p + 6, clock->ticks27M + static_cast<std::uint64_t>(seconds * 27e6));
        // The discontinuity indicator goes on the first moved PCR alone, since the later ones
        // follow it at the normal pace.
        if (first && indicated) p[5] |= 0x80;
        first = false;
    }
    return bytes;
}

const Damage kDamages[] = {
    {"seven video packets lost, far apart",
     [](const std::vector<std::uint8_t> &bytes) {
         const std::vector<std::size_t> video = packetsOf(bytes, kVideo);
         std::vector<std::size_t> lost;
         // Takes the packets at 1/8 to 7/8 of the video: of 800, numbers 100, 200 up to 700. Lost
         // side by side they would make a single gap, and the count would not be 7.
         for (int k = 1; k <= 7; ++k) lost.push_back(video[video.size() * k / 8]);
         return without(bytes, [&](std::size_t i, const std::uint8_t *) {
             return std::find(lost.begin(), lost.end(), i) != lost.end();
         });
     },
     {{Finding::Continuity, 7}}},
    {"nine packets with the transport error flag",
     [](std::vector<std::uint8_t> bytes) { return withTransportErrors(std::move(bytes), 9); },
     {{Finding::TransportError, 9}}},
    {"the last packet cut short",
     [](std::vector<std::uint8_t> bytes) {
         // Leaves 100 of the last packet's 188 bytes.
         bytes.resize(bytes.size() - 88);
         return bytes;
     },
     {{Finding::SyncLoss, 1}}},
    {"one damaged sync byte",
     [](std::vector<std::uint8_t> bytes) {
         // One bit off the sync byte 0x47. The next packet begins where it should, so sync is
         // expected to hold.
         bytes[500 * ts::kPacketSize] = 0x46;
         return bytes;
     },
     // The damaged packet is not read, so its PID's next counter jumps too,
     // unless it was a packet without payload.
     {{Finding::SyncByte, 1}, {Finding::Continuity, 1}}},
    {"two damaged sync bytes in a row: sync lost and found again",
     [](std::vector<std::uint8_t> bytes) {
         bytes[500 * ts::kPacketSize] = 0x00;
         bytes[501 * ts::kPacketSize] = 0x00;
         return bytes;
     },
     // Both are video packets: one gap of two counters.
     {{Finding::SyncByte, 2}, {Finding::SyncLoss, 1}, {Finding::Continuity, 1}}},
    {"junk before the first packet",
     [](std::vector<std::uint8_t> bytes) {
         // The filler holds no 0x47, so nothing in it can pass for a packet start; the first real
         // one is at byte 100.
         bytes.insert(bytes.begin(), 100, std::uint8_t{0x55});
         return bytes;
     },
     {{Finding::SyncLoss, 1}}},
    {"no PAT in a second of the middle",
     [](const std::vector<std::uint8_t> &bytes) {
         const std::size_t packets = bytes.size() / ts::kPacketSize;
         return without(bytes, [&](std::size_t i, const std::uint8_t *p) {
             // A tenth of 12 s is 1.2 s, or about 12 PATs. The continuity counter has 4 bits, so a
             // loss of exactly 16 would leave no jump and the Continuity finding would not come.
             return ts::pid(p) == ts::kPatPid && i > packets * 4 / 10 && i < packets * 5 / 10;
         });
     },
     // The PAT's own counter jumps where its packets are missing.
     {{Finding::Pat, 1}, {Finding::Continuity, 1}}},
    {"a PMT section with a wrong CRC",
     [](std::vector<std::uint8_t> bytes) {
         const std::size_t pmt = packetsOf(bytes, kPmt)[5];
         std::uint8_t *p = bytes.data() + pmt * ts::kPacketSize;
         // The first payload byte is the pointer field, the number of bytes before the section:
         // with 0 and a payload at byte 4, the section starts at byte 5.
         const std::size_t start = ts::payloadOffset(p) + 1 + p[ts::payloadOffset(p)];
         // The 12-bit section length counts what follows it, so the 3 bytes up to and including it
         // are added: a length of 23 makes 26 bytes. The section must lie within this one packet.
         const std::size_t length = 3 + ((p[start + 1] & 0x0F) << 8 | p[start + 2]);
         // The last byte belongs to the CRC. Inverting it leaves the table's content as it was, so
         // the checksum is the one thing wrong.
         p[start + length - 1] ^= 0xFF;
         return bytes;
     },
     {{Finding::Crc, 1}}},
    {"the audio left out after the first second",
     [](const std::vector<std::uint8_t> &bytes) {
         const std::size_t packets = bytes.size() / ts::kPacketSize;
         return without(bytes,
                        [&](std::size_t i, const std::uint8_t *p) { return ts::pid(p) == kAudio && i > packets / 10; });
     },
     {{Finding::MissingPid, 1}}},
    {"a second of audio left out",
     [](const std::vector<std::uint8_t> &bytes) {
         const std::size_t packets = bytes.size() / ts::kPacketSize;
         return without(bytes, [&](std::size_t i, const std::uint8_t *p) {
             // Here the audio comes back after about 1.2 s, so the gap shows both in its
             // timestamps and in its counter, and the PID does not count as missing.
             return ts::pid(p) == kAudio && i > packets * 4 / 10 && i < packets * 5 / 10;
         });
     },
     {{Finding::PtsRepetition, 1}, {Finding::Continuity, 1}}},
    {"a PCR jump of 46.8 s without the discontinuity indicator",
     [](std::vector<std::uint8_t> bytes) {
         // Worked out in a statement of its own: within the call, `bytes` could be moved from
         // before its size is read.
         const std::size_t half = bytes.size() / 188 / 2;
         return withPcrJump(std::move(bytes), half, 46.8, false);
     },
     {{Finding::PcrDiscontinuity, 1}}},
    {"the same jump, announced",
     [](std::vector<std::uint8_t> bytes) {
         // The stream is altered as in the entry before but for the indicator, which makes the
         // jump legal, so nothing may be reported.
         const std::size_t half = bytes.size() / 188 / 2;
         return withPcrJump(std::move(bytes), half, 46.8, true);
     },
     {}},
    {"PCRs 0.2 s apart for a stretch",
     [](std::vector<std::uint8_t> bytes) {
         // Every PCR but one in five removed (the adaptation field's PCR flag off).
         int seen = 0;
         for (std::size_t i = 1000; i < 1400; ++i) {
             std::uint8_t *p = bytes.data() + i * ts::kPacketSize;
             // `seen` advances on packets with a PCR alone, because && stops before it on the
             // others. PCRs 0, 5, 10 and so on stay; at 40 ms apart, that leaves 200 ms between
             // them. Clearing 0x10 drops the PCR flag and keeps the packet, so its counter still
             // fits.
             if (ts::programClock(p) && seen++ % 5 != 0) p[5] &= static_cast<std::uint8_t>(~0x10);
         }
         return bytes;
     },
     {{Finding::PcrRepetition, kSome}}},
};

// Starts with all expectations at zero and fills in the damage's own, so an unexpected side effect
// fails just as a missed damage does.
TEST(StreamAnalysis, EachDamageIsFoundAsWhatItIsAndNothingElse) {
    const std::vector<std::uint8_t> clean = sampleSeconds(12);
    for (const Damage &damage : kDamages) {
        SCOPED_TRACE(damage.name);
        const StreamReport report = analyze(damage.apply(clean), 4096);
        std::array<std::uint64_t, kFindingCount> expected{};
        for (const auto &[finding, count] : damage.expected) expected[static_cast<std::size_t>(finding)] = count;
        for (std::size_t i = 0; i < kFindingCount; ++i) {
            SCOPED_TRACE(findingName(static_cast<Finding>(i)));
            if (expected[i] == kSome)
                EXPECT_GT(report.findings[i].count, 0u) << findingsText(report);
            else
                EXPECT_EQ(report.findings[i].count, expected[i]) << findingsText(report);
        }
    }
}

TEST(StreamAnalysis, OccurrencesSayWhereInBytesAndStreamTime) {
    // Eight errors are more than or equal to what a tally keeps, so `count` must give them all
    // while `first` stops at its limit.
    std::vector<std::uint8_t> bytes = sampleSeconds(6);
    const std::size_t packets = bytes.size() / ts::kPacketSize;
    bytes = withTransportErrors(std::move(bytes), 8);
    const StreamReport report = analyze(bytes);
    const FindingTally &tally = report[Finding::TransportError];
    ASSERT_EQ(tally.count, 8u);
    ASSERT_EQ(tally.first.size(), StreamAnalyzer::kOccurrencesKept);
    for (std::size_t k = 0; k < tally.first.size(); ++k) {
        // The same formula as in withTransportErrors(), with its 8 errors; the two must change
        // together.
        const std::size_t packet = 10 + k * packets / 8;
        EXPECT_EQ(tally.first[k].offset, packet * ts::kPacketSize);
        // Packet 10 may come before the analyzer knows a stream time, so the first occurrence is
        // allowed to have none.
        ASSERT_TRUE(k == 0 || tally.first[k].seconds.has_value());
        // The sample's rate is nearly constant: time follows the position.
        if (k > 0) {
            // For example, the error at k = 4 would lie near the middle, at about 3 s.
            EXPECT_NEAR(*tally.first[k].seconds, 6.0 * static_cast<double>(packet) / static_cast<double>(packets), 0.3);
        }
    }
}

TEST(StreamAnalysis, M2tsIsReadAsItsTransportStream) {
    const std::vector<std::uint8_t> ts = withTransportErrors(sampleSeconds(4), 3);
    std::vector<std::uint8_t> m2ts;
    for (std::size_t at = 0; at < ts.size(); at += ts::kPacketSize) {
        // M2TS puts 4 bytes before each packet, which makes 192. The stamp here is the same
        // throughout, so the duration can match the plain stream's only if it comes from the
        // packets inside.
        const std::uint8_t stamp[4] = {0x12, 0x34, 0x56, 0x78};
        m2ts.insert(m2ts.end(), stamp, stamp + 4);
        m2ts.insert(m2ts.end(), ts.begin() + static_cast<std::ptrdiff_t>(at),
                    ts.begin() + static_cast<std::ptrdiff_t>(at + ts::kPacketSize));
    }
    const StreamReport plain = analyze(ts), wrapped = analyze(m2ts, 333);
    EXPECT_EQ(wrapped.format, StreamReport::Format::M2ts);
    EXPECT_EQ(wrapped.packets, plain.packets);
    EXPECT_EQ(wrapped[Finding::TransportError].count, 3u);
    EXPECT_EQ(wrapped.errors(2), plain.errors(2)) << findingsText(wrapped);
    ASSERT_TRUE(wrapped.seconds && plain.seconds);
    EXPECT_NEAR(*wrapped.seconds, *plain.seconds, 0.01);
}

TEST(StreamAnalysis, WhatIsNotATransportStreamIsSaidSo) {
    const std::string text(200000, 'x');
    const std::vector<std::uint8_t> notTs(text.begin(), text.end());
    // Text without a single 0x47, nothing at all, and 100 sync bytes that are too few for one
    // packet. The bytes must be counted even where no packet is.
    for (const auto &bytes : {notTs, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(100, 0x47)}) {
        const StreamReport report = analyze(bytes, 1000);
        EXPECT_EQ(report.format, StreamReport::Format::Unknown) << bytes.size() << " bytes";
        EXPECT_EQ(report.bytes, bytes.size());
        EXPECT_EQ(report.packets, 0u);
    }
    // A single whole packet is a (very short) stream.
    const std::vector<std::uint8_t> second = sampleSeconds(1);
    const std::vector<std::uint8_t> one(second.begin(), second.begin() + ts::kPacketSize);
    EXPECT_EQ(analyze(one).format, StreamReport::Format::Ts);
}

TEST(StreamAnalysis, AStreamThatDoesNotStartCleanlyIsSaidSo) {
    const std::vector<std::uint8_t> bytes = sampleSeconds(6);
    // Cut where the first video packet after 2 s starts no keyframe.
    std::size_t cut = 0;
    for (const std::size_t i : packetsOf(bytes, kVideo)) {
        const std::uint8_t *p = bytes.data() + i * ts::kPacketSize;
        // An index past a third of the packets lies past 2 of the 6 s. Without a payload unit
        // start the packet continues a picture, so the cut stream begins neither with a keyframe
        // nor, being video, with a PAT.
        if (i * 3 > bytes.size() / ts::kPacketSize && !ts::payloadUnitStart(p)) {
            cut = i;
            break;
        }
    }
    // 0 means that no such packet was found; without this check the whole stream would be analyzed
    // instead of a cut one.
    ASSERT_GT(cut, 0u);
    const StreamReport report = analyze(
        std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(cut * ts::kPacketSize), bytes.end()));
    EXPECT_FALSE(report.startsWithPat);
    EXPECT_FALSE(report.startsWithKeyframe);
}

}  // namespace
}  // namespace tsrec
