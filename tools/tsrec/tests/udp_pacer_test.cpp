#include "output/udp_pacer.h"
#include "pacer_replay.h"
#include "ts_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tsrec {
namespace {

using test::Piece;
using test::Sent;
using Time = UdpPacer::Time;

constexpr Time kMs = 1'000'000;
constexpr std::uint64_t kTicksPerMs = 27'000;
constexpr std::size_t kPacket = 188;

// One packet of a live stream and the time it was made (the wall clock the
// stream's PCR follows, continuous even where the PCR jumps).
struct Made {
    std::vector<std::uint8_t> bytes;
    Time made = 0;
    bool pcr = false;
};

struct LiveSpec {
    int intervals = 50;
    int perInterval = 10;  // packets, the first carrying the PCR
    Time interval = 40 * kMs;
    // The PCR of interval k as ticks and its discontinuity indicator; none:
    // that interval's first packet has no PCR.
    std::function<std::optional<std::pair<std::uint64_t, bool>>(int)> pcr = [](int k) {
        return std::make_optional(std::make_pair(std::uint64_t{1000} * kTicksPerMs + kTicksPerMs * 40 * k, false));
    };
    // Packets of their own, put after packet `j` of interval `k`.
    std::function<std::vector<std::vector<std::uint8_t>>(int k, int j)> extra;
};

// The packets of each interval are made evenly over it.
std::vector<Made> liveStream(const LiveSpec &spec) {
    std::vector<Made> packets;
    std::uint8_t counter = 0;
    for (int k = 0; k < spec.intervals; ++k) {
        const std::size_t first = packets.size();
        for (int j = 0; j < spec.perInterval; ++j) {
            test::PacketSpec p;
            p.pid = 0x100;
            p.counter = counter++;
            if (j == 0) {
                if (auto pcr = spec.pcr(k)) {
                    p.pcr = pcr->first;
                    p.discontinuity = pcr->second;
                }
            }
            packets.push_back({test::makePacket(p), 0, p.pcr.has_value()});
            if (spec.extra)
                for (auto &bytes : spec.extra(k, j)) packets.push_back({std::move(bytes), 0, false});
        }
        const std::size_t count = packets.size() - first;
        for (std::size_t i = first; i < packets.size(); ++i)
            packets[i].made =
                k * spec.interval + static_cast<Time>(i - first) * spec.interval / static_cast<Time>(count);
    }
    return packets;
}

// Delivered in batches of `batch` (0: each packet on its own), each arriving
// `lag` after the end of its batch; `lagFrom` changes the lag for packets
// made from a time on.
struct Delivery {
    Time batch = 0;
    Time lag = 0;
    Time lagChangeAt = -1;
    Time lagAfter = 0;
    // Packets made from stallFrom until stallUntil come at once after it.
    Time stallFrom = -1;
    Time stallUntil = -1;
};

std::vector<Piece> deliver(const std::vector<Made> &packets, const Delivery &how) {
    std::vector<Piece> pieces;
    for (const Made &p : packets) {
        const Time lag = how.lagChangeAt >= 0 && p.made >= how.lagChangeAt ? how.lagAfter : how.lag;
        const Time made = p.made >= how.stallFrom && p.made < how.stallUntil ? how.stallUntil : p.made;
        const Time end = how.batch == 0 ? made : (made / how.batch + 1) * how.batch;
        const Time arrived = std::max(end + lag, pieces.empty() ? end + lag : pieces.back().arrived);
        if (pieces.empty() || pieces.back().arrived != arrived) pieces.push_back({{}, arrived});
        pieces.back().bytes.insert(pieces.back().bytes.end(), p.bytes.begin(), p.bytes.end());
    }
    return pieces;
}

std::vector<std::uint8_t> bytesOf(const std::vector<Made> &packets) {
    std::vector<std::uint8_t> all;
    for (const Made &p : packets) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
}

// For each datagram: when it went less when the packet it is timed by was
// made (its PCR packet, else its first).
std::vector<Time> delays(const std::vector<Sent> &sent, const std::vector<Made> &packets) {
    std::vector<Time> result;
    for (const Sent &s : sent) {
        const std::size_t first = s.position / kPacket, end = (s.position + s.size + kPacket - 1) / kPacket;
        std::size_t timing = first;
        for (std::size_t i = first; i < end && i < packets.size(); ++i)
            if (packets[i].pcr) {
                timing = i;
                break;
            }
        result.push_back(s.at - packets[timing].made);
    }
    return result;
}

struct Paced {
    std::vector<Sent> sent;
    std::vector<Time> delay;
    UdpPacer::Counts counts;
};

Paced pace(const LiveSpec &live, const Delivery &how, UdpPacer::Settings settings = {}) {
    const std::vector<Made> packets = liveStream(live);
    UdpPacer pacer(settings);
    std::vector<std::uint8_t> out;
    Paced r;
    r.sent = test::replay(pacer, deliver(packets, how), &out);
    r.delay = delays(r.sent, packets);
    r.counts = pacer.counts();
    EXPECT_EQ(out, bytesOf(packets)) << "every byte, once, in order";
    EXPECT_EQ(pacer.heldBytes(), 0u);
    return r;
}

// Every datagram timed by the PCR went the same time after its packet was
// made, within rounding: the PCR's pace, evenly between PCRs. The others
// (waiting for a PCR that did not come) went as far behind their arrival,
// so up to a batch earlier.
void expectSteady(const Paced &r, Time expected, Time batch, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, r.delay.size());
    for (std::size_t i = from; i < to; ++i) {
        const Time least = r.sent[i].paced ? expected - 2 : expected - batch;
        ASSERT_TRUE(r.delay[i] >= least && r.delay[i] <= expected + 2)
            << "datagram " << i << " of " << r.delay.size() << (r.sent[i].paced ? " (paced)" : " (unpaced)") << " went "
            << r.delay[i] << " ns after it was made, not " << expected;
    }
}

TEST(UdpPacer, SpreadsTheBytesBetweenTwoPcrsEvenlyADelayBehindTheStream) {
    // A byte waits for the PCR after it (one interval, seen at the end of its
    // batch) and then the delay.
    struct Case {
        Time batch;
        std::size_t datagram;
        Time delay;
    };
    for (const Case c :
         {Case{0, kPacket, 20 * kMs}, Case{10 * kMs, kPacket, 20 * kMs}, Case{10 * kMs, 7 * kPacket, 20 * kMs},
          Case{0, 7 * kPacket, 0}, Case{10 * kMs, 5 * kPacket, 150 * kMs}}) {
        SCOPED_TRACE(testing::Message() << "batch " << c.batch / kMs << " ms, datagram " << c.datagram << ", delay "
                                        << c.delay / kMs << " ms");
        UdpPacer::Settings settings;
        settings.datagramBytes = c.datagram;
        settings.delay = c.delay;
        const Paced r = pace({}, {c.batch}, settings);
        expectSteady(r, 40 * kMs + c.batch + c.delay, c.batch);
        EXPECT_EQ(r.counts.lateRuns, 0u);
        EXPECT_EQ(r.counts.epochs, 1u);
        EXPECT_EQ(r.counts.pcrPid, 0x100);
        // All but the bytes after the last PCR go by the PCR.
        EXPECT_GE(r.counts.pacedDatagrams, r.sent.size() - 10 * kPacket / c.datagram - 1);
    }
}

TEST(UdpPacer, ADiscontinuityStartsTheClockAgainWithoutAStallOrABurst) {
    const std::uint64_t wrap = (std::uint64_t{1} << 33) * 300;
    struct Case {
        const char *what;
        std::function<std::optional<std::pair<std::uint64_t, bool>>(int)> pcr;
        std::uint64_t epochs;
    };
    const auto at = [](std::uint64_t first, int k) { return first + kTicksPerMs * 40 * k; };
    const Case cases[] = {
        {"discontinuity indicator",
         [&](int k) { return std::make_optional(std::make_pair(k < 20 ? at(0, k) : at(5 * kTicksPerMs, k), k == 20)); },
         2},
        {"a jump back",
         [&](int k) { return std::make_optional(std::make_pair(k < 20 ? at(900'000'000, k) : at(0, k), false)); }, 2},
        {"hours ahead",
         [&](int k) {
             return std::make_optional(std::make_pair(at(k < 20 ? 0 : kTicksPerMs * 1000 * 3600 * 3, k), false));
         },
         2},
        {"two in a row",
         [&](int k) {
             return std::make_optional(
                 std::make_pair(at(k < 20 ? 0 : kTicksPerMs * 1000 * (k < 21 ? 7 : 9), k), false));
         },
         3},
        {"the 33-bit wrap, which is no discontinuity",
         [&](int k) { return std::make_optional(std::make_pair(at(wrap - kTicksPerMs * 40 * 10, k) % wrap, false)); },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LiveSpec live;
        live.pcr = c.pcr;
        const Paced r = pace(live, {10 * kMs});
        expectSteady(r, 40 * kMs + 10 * kMs + 20 * kMs, 10 * kMs);
        EXPECT_EQ(r.counts.epochs, c.epochs);
        EXPECT_EQ(r.counts.lateRuns, 0u);
    }
}

TEST(UdpPacer, PassesOverRepeatedPcrsAndThoseOfOtherPids) {
    struct Case {
        const char *what;
        std::function<std::vector<std::vector<std::uint8_t>>(int, int)> extra;
    };
    const auto pcrPacket = [](std::uint16_t pid, std::uint64_t ticks) {
        test::PacketSpec p;
        p.pid = pid;
        p.pcr = ticks;
        p.payload = false;
        return test::makePacket(p);
    };
    const Case cases[] = {
        {"the last PCR again, mid-interval",
         [&](int k, int j) {
             std::vector<std::vector<std::uint8_t>> extra;
             if (j == 4) extra.push_back(pcrPacket(0x100, 1000 * kTicksPerMs + kTicksPerMs * 40 * k));
             return extra;
         }},
        {"another program's clock, far off and jumping",
         [&](int k, int j) {
             std::vector<std::vector<std::uint8_t>> extra;
             if (j == 3 || j == 7) extra.push_back(pcrPacket(0x200, kTicksPerMs * 1000 * ((k * 7919 + j) % 1000)));
             return extra;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LiveSpec live;
        live.extra = c.extra;
        const Paced r = pace(live, {10 * kMs}, UdpPacer::Settings{kPacket});
        expectSteady(r, 40 * kMs + 10 * kMs + 20 * kMs, 10 * kMs);
        EXPECT_EQ(r.counts.epochs, 1u);
        EXPECT_EQ(r.counts.pcrPid, 0x100);
    }
}

TEST(UdpPacer, AStreamWithoutPcrGoesOutAsReceived) {
    LiveSpec live;
    live.pcr = [](int) { return std::optional<std::pair<std::uint64_t, bool>>(); };
    const std::vector<Made> packets = liveStream(live);
    const std::vector<Piece> pieces = deliver(packets, {10 * kMs});
    UdpPacer pacer(UdpPacer::Settings{kPacket});
    const std::vector<Sent> sent = test::replay(pacer, pieces);
    ASSERT_EQ(sent.size(), packets.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(sent[i].at, (packets[i].made / (10 * kMs) + 1) * 10 * kMs) << "datagram " << i;
    EXPECT_EQ(pacer.counts().unpacedDatagrams, sent.size());
    EXPECT_EQ(pacer.counts().epochs, 0u);
    EXPECT_FALSE(pacer.counts().pcrPid);
}

TEST(UdpPacer, WhenPcrsStopTheRestGoesAsItCameAsFarBehind) {
    // No stall waiting for a PCR that never comes, and no burst.
    LiveSpec live;
    live.pcr = [](int k) {
        return k < 15 ? std::make_optional(std::make_pair(kTicksPerMs * 40 * k, false)) : std::nullopt;
    };
    const Paced r = pace(live, {10 * kMs});
    expectSteady(r, 40 * kMs + 10 * kMs + 20 * kMs, 10 * kMs);
    EXPECT_GT(r.counts.unpacedDatagrams, 0u);
}

TEST(UdpPacer, WhatComesLateAfterAStallGoesAtOnceAndTheScheduleStays) {
    // Nothing arrives for 300 ms, then all of it at once, then on time
    // again: the late bytes go as they come, none dropped, and the rest
    // keeps its time.
    const Paced r = pace({}, {10 * kMs, 0, -1, 0, 800 * kMs, 1100 * kMs}, UdpPacer::Settings{kPacket});
    const std::size_t stalled = 800 / 4, after = 1100 / 4;  // one packet every 4 ms
    expectSteady(r, 70 * kMs, 10 * kMs, 0, stalled - 10);
    for (std::size_t i = stalled; i < stalled + 50; ++i)
        EXPECT_EQ(r.sent[i].at, 1110 * kMs) << "datagram " << i << ": when it came";
    expectSteady(r, 70 * kMs, 10 * kMs, after + 10);
    EXPECT_EQ(r.counts.lateRuns, 1u);
}

TEST(UdpPacer, AStreamThatStaysBehindIsFollowed) {
    // From 0.8 s on the stream comes 150 ms later than before, for good:
    // for a second what is due goes as it comes, then the schedule moves
    // back by that much and the delay.
    const Paced r = pace({}, {10 * kMs, 0, 800 * kMs, 150 * kMs}, UdpPacer::Settings{kPacket});
    const std::size_t late = 800 / 4;  // one packet every 4 ms
    expectSteady(r, 70 * kMs, 10 * kMs, 0, late - 10);
    for (std::size_t i = late; i < late + 200; ++i) {
        ASSERT_GE(r.delay[i], 150 * kMs) << "datagram " << i;
        ASSERT_LE(r.delay[i], 160 * kMs) << "datagram " << i << ": as it came";
    }
    expectSteady(r, 70 * kMs + 150 * kMs, 10 * kMs, 2200 / 4);
    EXPECT_EQ(r.counts.lateRuns, 1u);
}

TEST(UdpPacer, FollowsAStreamClockThatRunsFastWithoutHoldingMore) {
    // 500 ppm fast: over a minute it would hold 30 ms more; it is pulled
    // back, a millisecond at a time.
    LiveSpec live;
    live.intervals = 1500;
    live.pcr = [](int k) {
        return std::make_optional(
            std::make_pair(static_cast<std::uint64_t>(static_cast<double>(kTicksPerMs * 40 * k) * 1.0005), false));
    };
    const Paced r = pace(live, {10 * kMs});
    const Time base = 40 * kMs + 10 * kMs + 20 * kMs;
    for (std::size_t i = 0; i < r.delay.size(); ++i)
        ASSERT_LT(std::abs(r.delay[i] - base), 12 * kMs) << "datagram " << i;
    EXPECT_EQ(r.counts.epochs, 1u);
}

TEST(UdpPacer, HoldsNoMoreThanItsBoundWhenTheStreamComesAllAtOnce) {
    // Four seconds of stream delivered in pieces at one instant: only the
    // bound's worth waits for its time, the rest goes at once, and nothing
    // waits more than about a second.
    LiveSpec live;
    live.intervals = 100;
    live.perInterval = 100;
    const std::vector<Made> packets = liveStream(live);
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < packets.size(); i += 25) {
        pieces.push_back({{}, 0});
        for (std::size_t j = i; j < i + 25 && j < packets.size(); ++j)
            pieces.back().bytes.insert(pieces.back().bytes.end(), packets[j].bytes.begin(), packets[j].bytes.end());
    }
    UdpPacer::Settings settings;
    settings.maxHeldBytes = std::size_t{64} * 1024;
    UdpPacer pacer(settings);
    std::vector<std::uint8_t> out;
    const std::vector<Sent> sent = test::replay(pacer, pieces, &out);
    EXPECT_EQ(out, bytesOf(packets));
    EXPECT_LE(pacer.counts().peakHeldBytes, settings.maxHeldBytes + 25 * kPacket + settings.datagramBytes);
    EXPECT_GT(pacer.counts().overflowDatagrams, 0u);
    EXPECT_LT(sent.back().at, 1100 * kMs);
}

}  // namespace
}  // namespace tsrec
