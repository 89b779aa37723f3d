// LoopedStream: the built-in sample and small made-up streams played for
// several passes must come out as one continuous transport stream, taken in
// any packet count, paced by their own PCR.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "looped_stream.h"
#include "sample.h"

namespace {

using sim::LoopedStream;
using sim::StreamTime;
using namespace ts;

using Bytes = std::vector<std::uint8_t>;

Bytes sampleBytes() {
    const sim::ByteView v = sim::sampleStream();
    return Bytes(v.data, v.data + v.size);
}

// ---- a small transport-stream writer for made-up sources ----------------

struct PacketSpec {
    // The constructor is deliberately implicit, so a bare {0x100} or a longer braced list can be
    // handed to TsWriter::add or put in an initializer list. The OPCR comes last among the
    // parameters although its field stands beside pcr. A time of 0 is a real value; only an empty
    // optional leaves the field out.
    PacketSpec(std::uint16_t pid, bool payload = true, std::optional<std::uint64_t> pcr = {},
               std::optional<std::uint64_t> pts = {}, std::optional<std::uint64_t> dts = {},
               std::uint8_t streamId = 0xE0, std::optional<std::uint64_t> opcr = {})
        : pid(pid), payload(payload), pcr(pcr), opcr(opcr), pts(pts), dts(dts), streamId(streamId) {}
    std::uint16_t pid;
    bool payload;
    std::optional<std::uint64_t> pcr, opcr;  // 27 MHz
    std::optional<std::uint64_t> pts, dts;   // 90 kHz; a PES starts here when pts is set
    std::uint8_t streamId;
};

// Appends one 188-byte packet per call and returns itself, so calls can be chained. Continuity
// counters are kept per PID, which makes each made-up source continuous within itself and leaves
// the splice as the only place where a looped copy has to renumber.
class TsWriter {
public:
    TsWriter &add(const PacketSpec &s) {
        std::uint8_t p[kPacketSize];
        std::fill(std::begin(p), std::end(p), 0xAA);
        const bool pes = s.pts.has_value();
        // nextCc_ holds the counter that the PID's next payload packet will carry. A packet
        // without payload repeats the previous counter and does not advance it. On a fresh PID
        // that is 0 - 1 = 255, masked to 15 when byte 3 is written, so the first payload packet,
        // with 0, still follows on correctly.
        std::uint8_t &next = nextCc_[s.pid];
        const std::uint8_t cc = s.payload ? next++ : static_cast<std::uint8_t>(next - 1);
        next &= 0x0F;
        p[0] = kSyncByte;
        p[1] = static_cast<std::uint8_t>((pes ? 0x40 : 0) | (s.pid >> 8));
        p[2] = static_cast<std::uint8_t>(s.pid);
        // A packet without payload needs an adaptation field even when it carries no clock,
        // because the field then has to fill the whole packet.
        const bool adaptation = s.pcr || s.opcr || !s.payload;
        p[3] = static_cast<std::uint8_t>((adaptation ? 0x20 : 0) | (s.payload ? 0x10 : 0) | (cc & 0x0F));
        std::size_t at = 4;
        if (adaptation) {
            // The length counts the bytes after itself: one flags byte plus six for each clock, so
            // 7 or 13. Without payload it is 183, as 4 header bytes + 1 length byte + 183 = 188.
            p[4] = !s.payload ? 183 : s.pcr && s.opcr ? 13 : 7;
            p[5] = static_cast<std::uint8_t>((s.pcr ? 0x10 : 0x00) | (s.opcr ? 0x08 : 0x00));
            // Stuffing has to go in before the clocks, which overwrite its first bytes. With a
            // payload the length fits the clocks exactly and there is nothing to stuff.
            if (!s.payload) std::fill(p + 6, p + kPacketSize, 0xFF);
            std::uint8_t *field = p + 6;
            // PCR before OPCR is the order the adaptation field prescribes; field moves on only
            // past a clock that was written, so an OPCR on its own takes the first slot.
            for (const std::optional<std::uint64_t> &clock : {s.pcr, s.opcr}) {
                if (!clock) continue;
                // These are the six reserved bits between the 33-bit base and the 9-bit extension.
                // They are set first, replacing the fill byte, and writePcr then puts the clock
                // around them.
                field[4] = 0x7E;
                writePcr(field, *clock);
                field += 6;
            }
            // The payload starts after the 4 header bytes, the length byte and the field: at 12
            // with one clock, at 18 with two. Without payload this is 188, the end of the packet,
            // so a spec with a PTS must also have a payload.
            at = 5 + p[4];
        }
        if (pes) {
            // clang-format off
            const std::uint8_t head[] = {0, 0, 1, s.streamId, 0, 0, 0x80,
                                         static_cast<std::uint8_t>(s.dts ? 0xC0 : 0x80),
                                         static_cast<std::uint8_t>(s.dts ? 10 : 5)};
            // clang-format on
            std::copy(std::begin(head), std::end(head), p + at);
            // The timestamps follow the nine fixed header bytes. The high half of each first byte
            // tells a lone PTS (2), a PTS followed by a DTS (3) and the DTS itself (1) apart; the
            // low bit there and in the third and fifth bytes is a marker that must be 1.
            std::uint8_t *f = p + at + 9;
            f[0] = s.dts ? 0x31 : 0x21, f[2] = f[4] = 0x01;
            writeTimestamp(f, *s.pts);
            if (s.dts) {
                f[5] = 0x11, f[7] = f[9] = 0x01;
                writeTimestamp(f + 5, *s.dts);
            }
        }
        bytes_.insert(bytes_.end(), std::begin(p), std::end(p));
        return *this;
    }
    TsWriter &section(std::uint16_t pid) {  // a PAT-like table: payload, no PES
        // The plain packet is appended first, which takes care of its counter, and is then patched
        // in place. It has no adaptation field, so its payload is known to begin at byte 4.
        add({pid});
        std::uint8_t *p = &bytes_[bytes_.size() - kPacketSize];
        // Sets the payload start flag, which add sets only for a PES. The payload then begins 00
        // 00 B0, not the PES start code 00 00 01, so this is a unit start with no timestamps to
        // find.
        p[1] |= 0x40;
        const std::uint8_t pat[] = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00};
        std::copy(std::begin(pat), std::end(pat), p + 4);
        return *this;
    }
    const Bytes &bytes() const { return bytes_; }

private:
    std::map<std::uint16_t, std::uint8_t> nextCc_;
    Bytes bytes_;
};

// Ten 40 ms frames whose PCR, DTS and PTS all cross the 33-bit wrap within
// the source, with a table, an audio PID, OPCRs, adaptation-only packets and
// null packets mixed in.
Bytes wrappingSource() {
    // The result is 48 packets, 30 of them payload packets on PID 0x100. Since 30 is not a
    // multiple of 16, that PID's counter ends at 13 and the second pass has to begin with 14
    // instead of the source's 0.
    TsWriter w;
    const std::uint64_t pcrBase = kTimestampWrap - std::uint64_t{5} * 3600;  // wraps at frame 5
    for (std::uint64_t k = 0; k < 10; ++k) {
        if (k % 4 == 0) w.section(0x0000);
        const std::uint64_t base = (pcrBase + k * 3600) % kTimestampWrap;
        const std::uint64_t pts = (base + 7200) % kTimestampWrap;  // wraps at frame 3
        // Adding the wrap before subtracting keeps the unsigned value from going below zero. At
        // frame 3 the PTS is 0 and the DTS becomes kTimestampWrap - 3600; the DTS itself wraps one
        // frame later.
        const std::uint64_t dts = (pts + kTimestampWrap - 3600) % kTimestampWrap;
        // Every other frame also carries an OPCR, a little behind the PCR.
        std::optional<std::uint64_t> opcr;
        // The value is reduced to 33 bits while still in 90 kHz units and only then multiplied by
        // 300, so the result stays within the PCR range.
        if (k % 2 == 0) opcr = (base + kTimestampWrap - 900) % kTimestampWrap * 300;
        // The 17 * k gives the PCR a non-zero 27 MHz extension, at most 153 and so below the 300
        // at which it would carry into the base. A loop that handled only the 90 kHz part would be
        // noticed.
        w.add({0x100, true, base * 300 + 17 * k, pts, dts, 0xE0, opcr});
        w.add({0x100}).add({0x100});
        w.add({0x101, true, std::nullopt, (pts + kTimestampWrap - 1000) % kTimestampWrap, std::nullopt, 0xC0});
        if (k % 3 == 1) w.add({0x101, false});
        if (k % 5 == 2) w.add({kNullPid});
    }
    return w.bytes();
}

// ---- reading what came out -----------------------------------------------

struct Seen {
    std::uint16_t pid;
    std::uint8_t cc;
    bool payload;
    // An offset of 0 means the field is absent; no real field can be there, as byte 0 is the sync
    // byte.
    FieldOffsets at;
    std::optional<std::uint64_t> pcr, opcr, pts, dts;
};

std::vector<Seen> parse(const Bytes &bytes) {
    std::vector<Seen> out;
    // Bytes after the last whole packet are skipped here, so callers that care about them have to
    // compare sizes as well.
    for (std::size_t o = 0; o + kPacketSize <= bytes.size(); o += kPacketSize) {
        const std::uint8_t *p = &bytes[o];
        PacketError error;
        Seen s{pid(p), continuityCounter(p), hasPayload(p), locateFields(p, &error), {}, {}, {}, {}};
        // This is EXPECT and not ASSERT because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(error, PacketError::None) << "packet " << o / kPacketSize;
        if (s.at.pcr) s.pcr = readPcr(p + s.at.pcr);
        if (s.at.opcr) s.opcr = readPcr(p + s.at.opcr);
        if (s.at.pts) s.pts = readTimestamp(p + s.at.pts);
        if (s.at.dts) s.dts = readTimestamp(p + s.at.dts);
        out.push_back(s);
    }
    return out;
}

// Takes exactly the given number of packets, with a shorter last call when chunk does not divide
// it. The chunk must be at least 1 or the loop would not advance.
Bytes takeAll(LoopedStream &stream, std::size_t packets, std::size_t chunk) {
    Bytes out;
    while (packets > 0) {
        const std::size_t n = std::min(chunk, packets);
        const Bytes part = stream.take(n);
        out.insert(out.end(), part.begin(), part.end());
        packets -= n;
    }
    return out;
}

// Everything a decoder and tsreport check for continuity, over `passes`
// passes of `source` looped with a period of `loop90k`. With `seamless`, each
// PID's decode times also step across the splice exactly as within a pass.
void expectContinuous(const Bytes &source, const Bytes &out, std::size_t passes, std::int64_t loop90k, bool seamless) {
    const std::vector<Seen> src = parse(source);
    const std::vector<Seen> seen = parse(out);
    ASSERT_EQ(seen.size(), src.size() * passes);
    ASSERT_EQ(out.size(), source.size() * passes);

    std::map<std::uint16_t, std::uint8_t> lastCc;
    std::map<std::uint16_t, std::uint64_t> lastDecode, lastPts;
    // smallestStep is gathered within pass 0. spliceStep is the first step seen in pass 1, which
    // runs from the PID's last decode time before the splice to its first one after it.
    std::map<std::uint16_t, std::int64_t> smallestStep, spliceStep;
    std::map<std::uint16_t, std::vector<std::int64_t>> ptsByPass;  // max PTS of each pass, relative
    std::map<std::uint16_t, std::int64_t> ptsRel;
    std::optional<std::uint64_t> lastPcr;

    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen &s = seen[i];
        const std::size_t pass = i / src.size(), j = i % src.size();
        const Seen &orig = src[j];
        const std::string where =
            "pass " + std::to_string(pass) + " packet " + std::to_string(j) + " PID " + std::to_string(s.pid);

        // The same packet as the source, moved on by whole passes.
        ASSERT_EQ(s.pid, orig.pid) << where;
        // The expected times are worked out from the source for every pass, not from the pass
        // before, so a small error that adds up shows. The shift is in 90 kHz ticks and is
        // multiplied by 300 for the two 27 MHz clocks.
        const std::int64_t shift = static_cast<std::int64_t>(pass) * loop90k;
        ASSERT_EQ(s.pcr.has_value(), orig.pcr.has_value()) << where;
        ASSERT_EQ(s.opcr.has_value(), orig.opcr.has_value()) << where;
        ASSERT_EQ(s.pts.has_value(), orig.pts.has_value()) << where;
        ASSERT_EQ(s.dts.has_value(), orig.dts.has_value()) << where;
        if (s.pcr) {
            EXPECT_EQ(*s.pcr, wrapAdd(*orig.pcr, shift * 300, kPcrWrap)) << where;
        }
        if (s.opcr) {
            EXPECT_EQ(*s.opcr, wrapAdd(*orig.opcr, shift * 300, kPcrWrap)) << where;
        }
        if (s.pts) {
            EXPECT_EQ(*s.pts, wrapAdd(*orig.pts, shift, kTimestampWrap)) << where;
        }
        if (s.dts) {
            EXPECT_EQ(*s.dts, wrapAdd(*orig.dts, shift, kTimestampWrap)) << where;
        }
        const auto at = [](const Bytes &bytes, std::size_t packet) {
            return bytes.begin() + static_cast<std::ptrdiff_t>(packet * kPacketSize);
        };
        Bytes a(at(source, j), at(source, j + 1));
        Bytes b(at(out, i), at(out, i + 1));
        // Blanks the counter and the time fields in both copies so that the rest can be compared
        // byte for byte. Both use the source's offsets, so a field that had moved in the output
        // would show up as a difference.
        for (Bytes *p : {&a, &b}) {
            (*p)[3] &= 0xF0;
            using Field = std::pair<std::uint8_t, int>;  // offset, length
            for (auto [off, len] :
                 std::initializer_list<Field>{{orig.at.pcr, 6}, {orig.at.opcr, 6}, {orig.at.pts, 5}, {orig.at.dts, 5}})
                if (off) std::fill(p->begin() + off, p->begin() + off + len, 0);
        }
        EXPECT_EQ(a, b) << where << ": bytes other than counters and time fields changed";

        if (s.pid != kNullPid) {
            // The first packet of a PID has nothing to follow and is only recorded. After that a
            // payload packet must add one, with 15 going to 0, and a packet without payload must
            // repeat the last counter.
            auto cc = lastCc.find(s.pid);
            if (cc != lastCc.end()) {
                const std::uint8_t want = s.payload ? (cc->second + 1) & 0x0F : cc->second;
                EXPECT_EQ(s.cc, want) << where << ": continuity counter";
            }
            lastCc[s.pid] = s.cc;
        } else {
            EXPECT_EQ(s.cc, orig.cc) << where << ": null packets are left alone";
        }

        if (s.pcr) {
            // One previous value serves for all PIDs because a source may carry PCRs on a single
            // PID only. The difference is taken modulo the wrap, since a plain comparison would
            // fail where the clock returns to 0.
            if (lastPcr) {
                EXPECT_GT(wrapDiff(*s.pcr, *lastPcr, kPcrWrap), 0) << where << ": PCR";
            }
            EXPECT_LT(*s.pcr, kPcrWrap);
            lastPcr = s.pcr;
        }
        if (s.pts) {
            // Without a DTS a frame is decoded at its PTS. PTS alone could not be required to
            // rise, as frames may be sent in another order than they are shown.
            const std::uint64_t decode = s.dts ? *s.dts : *s.pts;
            auto last = lastDecode.find(s.pid);
            if (last != lastDecode.end()) {
                const std::int64_t step = wrapDiff(decode, last->second, kTimestampWrap);
                EXPECT_GT(step, 0) << where << ": decode time";
                if (pass == 0 && (!smallestStep.count(s.pid) || step < smallestStep[s.pid])) smallestStep[s.pid] = step;
                if (pass == 1 && !spliceStep.count(s.pid)) spliceStep[s.pid] = step;
            }
            lastDecode[s.pid] = decode;

            auto prev = lastPts.find(s.pid);
            // Adds up signed steps from the PID's first PTS, which counts as 0. This gives a value
            // that keeps growing past the 33-bit wrap, so that passes can be compared with plain
            // integers.
            std::int64_t &rel = ptsRel[s.pid];
            if (prev != lastPts.end()) rel += wrapDiff(*s.pts, prev->second, kTimestampWrap);
            lastPts[s.pid] = *s.pts;
            std::vector<std::int64_t> &byPass = ptsByPass[s.pid];
            if (byPass.size() <= pass) {
                // The first PTS of a pass is later than every PTS of the passes before.
                for (std::int64_t earlier : byPass) EXPECT_GT(rel, earlier) << where << ": PTS";
                byPass.push_back(rel);
            }
            // The maximum is kept, not the last value, because with reordered frames the last PTS
            // sent need not be the latest.
            byPass[pass] = std::max(byPass[pass], rel);
        }
        EXPECT_LT(s.pts.value_or(0), kTimestampWrap);
        EXPECT_LT(s.dts.value_or(0), kTimestampWrap);
    }
    if (seamless && passes > 1) {
        // A PID with fewer than two timestamps in a pass has no step of its own to compare with
        // and does not appear here.
        for (const auto &[pid, step] : smallestStep) {
            ASSERT_TRUE(spliceStep.count(pid)) << "PID " << pid;
            EXPECT_EQ(spliceStep[pid], step) << "PID " << pid << ": a gap or overlap at the splice";
        }
    }
}

// Packet times follow the PCR exactly where there is one, and repeat every
// pass shifted by the loop duration.
void expectPacedByPcr(const LoopedStream &stream, const Bytes &out) {
    // Packet i of out is taken to be packet i of the stream, so out must have been taken from
    // position 0.
    const std::vector<Seen> seen = parse(out);
    const std::uint64_t n = stream.packetsPerLoop();
    EXPECT_EQ(stream.timeOf(0), StreamTime{0});
    std::optional<std::pair<std::uint64_t, std::uint64_t>> firstPcr;  // index, value
    std::int64_t pcrRel = 0;
    std::uint64_t lastPcr = 0;
    for (std::uint64_t i = 0; i < seen.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(stream.timeOf(i), stream.timeOf(i - 1)) << "packet " << i;
        }
        EXPECT_EQ(stream.timeOf(i), stream.timeOf(i % n) + static_cast<std::int64_t>(i / n) * stream.loopDuration())
            << "packet " << i;
        if (!seen[i].pcr) continue;
        if (!firstPcr) {
            // The index is kept because the first PCR need not be on packet 0: wrappingSource
            // starts with a table and has its first PCR on packet 1. Times are therefore compared
            // as distances from this packet.
            firstPcr = std::pair{i, *seen[i].pcr};
        } else {
            pcrRel += wrapDiff(*seen[i].pcr, lastPcr, kPcrWrap);
        }
        lastPcr = *seen[i].pcr;
        // pcrRel is the unwrapped PCR distance in 27 MHz ticks, and must equal the time distance
        // to the tick, across splices too.
        EXPECT_EQ((stream.timeOf(i) - stream.timeOf(firstPcr->first)).count(), pcrRel) << "packet " << i;
    }
    // Without any PCR the comparison above would never run and the check would pass without having
    // tested anything.
    EXPECT_TRUE(firstPcr.has_value());
}

// ---- the built-in sample ---------------------------------------------------

TEST(StreamLooped, SampleFillsTheLoopWithWholeFramesOfEveryStream) {
    const Bytes source = sampleBytes();
    ASSERT_EQ(source.size() % kPacketSize, 0u);
    const LoopedStream stream(source.data(), source.size());
    EXPECT_EQ(stream.packetsPerLoop(), source.size() / kPacketSize);
    // PTS and DTS can only be shifted by whole 90 kHz ticks. A duration that is not a multiple of
    // 300 would make them drift against the PCR with each pass.
    ASSERT_EQ(stream.loopDuration().count() % 300, 0);
    const std::int64_t loop90k = stream.loopDuration().count() / 300;
    EXPECT_GE(loop90k, 2 * 90000);
    EXPECT_LE(loop90k, 4 * 90000);

    // The set puts the times in presentation order whatever order they were sent in. Taking
    // differences of neighbours relies on the sample not crossing the 33-bit wrap.
    std::map<std::uint16_t, std::set<std::uint64_t>> pts;
    for (const Seen &s : parse(source))
        if (s.pts) pts[s.pid].insert(*s.pts);
    ASSERT_EQ(pts.size(), 2u) << "one video and one audio stream";
    for (const auto &[pid, values] : pts) {
        std::set<std::int64_t> steps;
        for (auto a = values.begin(), b = std::next(a); b != values.end(); ++a, ++b)
            steps.insert(static_cast<std::int64_t>(*b - *a));
        ASSERT_EQ(steps.size(), 1u) << "PID " << pid << ": one frame per PES, constant frame rate";
        // Frame count times frame length must equal the loop: 75 frames of 3600 ticks, say, would
        // need 270000. Only when this holds for both streams can the next test ask for a seamless
        // splice on each PID.
        EXPECT_EQ(static_cast<std::int64_t>(values.size()) * *steps.begin(), loop90k)
            << "PID " << pid << " does not end on the loop's last tick";
    }
}

TEST(StreamLooped, SampleIsOneContinuousStreamOverThreePasses) {
    const Bytes source = sampleBytes();
    LoopedStream stream(source.data(), source.size());
    const Bytes out = takeAll(stream, 3 * stream.packetsPerLoop(), 7);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + source.size()), source) << "the first pass is the source";
    expectContinuous(source, out, 3, stream.loopDuration().count() / 300, true);
    expectPacedByPcr(stream, out);
}

TEST(StreamLooped, TakingAnyNumberOfPacketsGivesTheSameStream) {
    const Bytes source = sampleBytes();
    LoopedStream reference(source.data(), source.size());
    const std::size_t n = reference.packetsPerLoop();
    // The three extra packets make the run end just inside a fourth pass.
    const std::size_t total = 3 * n + 3;
    const Bytes expected = takeAll(reference, total, 1);

    // The sizes next to n put the splice at changing places within a call, and 2 * n + 5 crosses
    // two splices in a single call.
    for (std::size_t chunk : {std::size_t{2}, std::size_t{7}, std::size_t{188}, n - 1, n, n + 1, 2 * n + 5}) {
        LoopedStream stream(source.data(), source.size());
        Bytes got;
        std::size_t taken = 0;
        while (taken < total) {
            const std::size_t count = std::min(chunk, total - taken);
            EXPECT_EQ(stream.nextTime(), reference.timeOf(taken)) << "chunk " << chunk;
            // The extra byte at the end is a guard: take must leave it alone, and it is dropped
            // again when part is added to got.
            Bytes part(count * kPacketSize + 1, 0x5A);
            EXPECT_EQ(stream.take(part.data(), count), count * kPacketSize);
            EXPECT_EQ(part.back(), 0x5A) << "chunk " << chunk << ": wrote past N x 188 bytes";
            got.insert(got.end(), part.begin(), part.end() - 1);
            taken += count;
            EXPECT_EQ(stream.position(), taken);
        }
        EXPECT_TRUE(got == expected) << "chunk " << chunk;
    }
}

TEST(StreamLooped, RewindStartsAgainFromTheSource) {
    const Bytes source = sampleBytes();
    LoopedStream stream(source.data(), source.size());
    // Stops in the middle of the second pass, where counters and times are already shifted, so
    // rewind has more to undo than the position.
    takeAll(stream, stream.packetsPerLoop() * 3 / 2, 100);
    stream.rewind();
    EXPECT_EQ(stream.position(), 0u);
    EXPECT_EQ(stream.nextTime(), StreamTime{0});
    EXPECT_TRUE(takeAll(stream, stream.packetsPerLoop(), 100) == source);
    const Bytes second = takeAll(stream, stream.packetsPerLoop(), 100);
    EXPECT_FALSE(second == source) << "the second pass after a rewind is shifted again";
}

TEST(StreamLooped, CopiesShareTheSourceAndPlayItEachFromItsOwnPosition) {
    const Bytes source = sampleBytes();
    // The braces matter: with parentheses around Bytes(source) this line would declare a function.
    LoopedStream first{Bytes(source)};
    const std::size_t n = first.packetsPerLoop();
    takeAll(first, n + 10, 7);
    LoopedStream copy = first;  // as far as the first, on the second pass
    // Moves only the original on to 2 * n + 10. The copy must still be at n + 10 and then deliver
    // the same bytes, even in calls of another size.
    const Bytes ahead = takeAll(first, n, 5);
    EXPECT_EQ(copy.position(), n + 10);
    EXPECT_TRUE(takeAll(copy, n, 11) == ahead);
    LoopedStream fresh = first;
    fresh.rewind();
    EXPECT_TRUE(takeAll(fresh, n, 100) == source);
    EXPECT_EQ(first.position(), 2 * n + 10) << "the copies' takes left the original where it was";
}

// ---- made-up sources -------------------------------------------------------

TEST(StreamLooped, TimestampsAndPcrWrapAt33Bits) {
    const Bytes source = wrappingSource();
    LoopedStream stream(source.data(), source.size());
    // Ten frames of 3600 ticks; the small extensions on the PCRs do not lengthen the loop. From
    // the second pass on the shift itself causes wraps: frame 0's PCR base, 18000 below the wrap,
    // plus 36000 becomes 18000.
    EXPECT_EQ(stream.loopDuration(), StreamTime{10 * 3600 * 300});
    const Bytes out = takeAll(stream, 4 * stream.packetsPerLoop(), 3);
    expectContinuous(source, out, 4, std::int64_t{10} * 3600, true);
    expectPacedByPcr(stream, out);
}

TEST(StreamLooped, LoopDurationIsTheLongestContentOfAnyStream) {
    // Eleven 20 ms audio frames outlast five 40 ms video frames by one audio
    // frame: the loop follows the audio, and the video steps over that frame
    // at the splice rather than the audio overlapping itself.
    TsWriter w;
    for (std::uint64_t m = 0; m <= 10; ++m) {
        if (m % 2 == 0 && m < 10) w.add({0x100, true, (m / 2) * 3600 * 300, 9000 + (m / 2) * 3600});
        w.add({0x101, true, std::nullopt, 9000 + m * 1800, std::nullopt, 0xC0});
    }
    const Bytes source = w.bytes();
    LoopedStream stream(source.data(), source.size());
    EXPECT_EQ(stream.loopDuration(), StreamTime{11 * 1800 * 300});
    // Not seamless: the loop is 19800 ticks but the video fills only 18000, so its step at the
    // splice is 19800 - 4 * 3600 = 5400 instead of 3600.
    expectContinuous(source, takeAll(stream, 3 * stream.packetsPerLoop(), 5), 3, std::int64_t{11} * 1800, false);
}

TEST(StreamLooped, WithoutTimestampsTheLoopFollowsThePcr) {
    TsWriter w;
    for (std::uint64_t k = 0; k < 3; ++k) {
        // The PCRs sit on packets without payload, which tests the repeated counter at the splice.
        // The source's first packet has counter 15, but in the second pass it must have 5, the
        // counter of the last payload packet before it.
        w.add({0x100, false, k * 1000 * 300});
        w.add({0x100}).add({0x100});
    }
    const Bytes source = w.bytes();
    LoopedStream stream(source.data(), source.size());
    EXPECT_EQ(stream.loopDuration(), StreamTime{3000 * 300});  // span 2000 plus the mean step 1000
    const Bytes out = takeAll(stream, 3 * stream.packetsPerLoop(), 4);
    expectContinuous(source, out, 3, 3000, false);
    expectPacedByPcr(stream, out);
    // Between PCRs, time is shared out by packet position.
    EXPECT_EQ(stream.timeOf(1), StreamTime{1000 * 100});
    // Packets 0 and 3 carry PCRs 300000 ticks of 27 MHz apart, so packet 2 is due after two thirds
    // of that.
    EXPECT_EQ(stream.timeOf(2), StreamTime{1000 * 200});
}

TEST(StreamLooped, RejectsWhatCannotBeLooped) {
    const Bytes good = wrappingSource();
    auto with = [](std::initializer_list<PacketSpec> specs) {
        TsWriter w;
        for (const PacketSpec &s : specs) w.add(s);
        return w.bytes();
    };
    Bytes lostSync = good;
    lostSync[2 * kPacketSize] = 0x46;
    Bytes badAdaptation = good;
    badAdaptation[kPacketSize + 3] |= 0x20;  // packet 1 claims an adaptation field...
    // With the 4 header bytes and the length byte, 184 would end at 189, one byte too far. Packet
    // 1 already has an adaptation field for its clocks, so the length is what breaks it.
    badAdaptation[kPacketSize + 4] = 184;    // ...longer than the packet

    struct Case {
        const char *what;
        Bytes bytes;
        // A fragment that must occur in the exception's text. The space after a packet number
        // keeps "packet 2 " from matching "packet 20".
        const char *message;
    };
    // In the case with content shorter than the PCR span, two PTS 3600 apart make 7200 ticks of
    // content while the PCR runs to 90000, so a second pass would start its PCR at 7200, behind
    // the last one. In the last case a lone PCR without timestamps gives no step to derive a
    // duration from.
    const Case cases[] = {
        {"empty", {}, "no data"},
        {"a partial packet", Bytes(good.begin(), good.end() - 1), "not a whole number"},
        {"lost sync", lostSync, "packet 2 "},
        {"broken adaptation field", badAdaptation, "packet 1 "},
        {"no PCR", with({{0x100, true, std::nullopt, 0}, {0x100, true, std::nullopt, 3600}}), "no PCR"},
        {"PCR going back", with({{0x100, false, 90000 * 300}, {0x100, false, 1000 * 300}}), "packet 1 "},
        {"two PCR PIDs", with({{0x100, false, 0}, {0x200, false, 300}}), "second PID"},
        // clang-format off
        {"content shorter than the PCR span",
         with({{0x100, false, 0}, {0x101, true, std::nullopt, 0}, {0x101, true, std::nullopt, 3600},
               {0x100, false, 90000 * 300}}),
         "PCR would go back"},
        // clang-format on
        {"one PCR and no timestamps", with({{0x100, false, 0}, {0x100}}), "single PCR"},
    };
    for (const Case &c : cases) {
        try {
            LoopedStream stream(c.bytes.data(), c.bytes.size());
            // Records the failure and goes on with the remaining cases. An exception of another
            // type is not caught here and fails the whole test.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

}  // namespace
