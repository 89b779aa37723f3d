/*
 * Turns a finite transport stream into an endless one by analysing it once and then patching
 * copies of its packets. The constructor hands the bytes to analyse, which either throws
 * std::invalid_argument or returns an immutable Source with field offsets, per-PID counter steps,
 * packet times and the loop length. take copies packets out through emit, which adds the current
 * shifts to counters and timestamps; nextPass grows those shifts once the last packet of a pass
 * has gone out. timeOf works from the Source alone, so asking for a time does not disturb
 * playback.
 */
#include "looped_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

using ts::kPacketSize;

[[noreturn]] void reject(const std::string &why) {
    throw std::invalid_argument("transport stream cannot be looped: " + why);
}

[[noreturn]] void rejectPacket(std::size_t index, const char *why) {
    reject("packet " + std::to_string(index) + " (byte " + std::to_string(index * kPacketSize) + "): " + why);
}

const char *describe(ts::PacketError error) {
    switch (error) {
        case ts::PacketError::SyncByte: return "no sync byte 0x47";
        case ts::PacketError::AdaptationLength:
            return "adaptation field longer than the packet or than its flags allow";
        case ts::PacketError::TruncatedPesHeader: return "PES header with PTS/DTS that does not fit in the packet";
        case ts::PacketError::None: break;
    }
    return "malformed";
}

// How long the content of one PID lasts, from one kind of its timestamps:
// the span of the values plus the shortest step between two of them (the
// last frame lasts a frame period too). 0 when that cannot be told.
std::int64_t contentDuration(const std::vector<std::uint64_t> &stamps) {
    if (stamps.size() < 2) return 0;
    std::vector<std::int64_t> rel;
    rel.reserve(stamps.size());
    for (std::uint64_t v : stamps) rel.push_back(ts::wrapDiff(v, stamps.front(), ts::kTimestampWrap));
    // With B-frames, PTS values do not arrive in ascending order, so they are sorted before steps
    // are measured. PTS 0, 7200, 3600 give a step of 3600 and a duration of 7200 + 3600 = 10800
    // ticks.
    std::sort(rel.begin(), rel.end());
    std::int64_t step = 0;
    for (std::size_t i = 1; i < rel.size(); ++i) {
        const std::int64_t d = rel[i] - rel[i - 1];
        // Repeated timestamps give d = 0 and are skipped. If all are equal, step stays 0 and the
        // duration counts as unknown.
        if (d > 0 && (step == 0 || d < step)) step = d;
    }
    return step == 0 ? 0 : rel.back() - rel.front() + step;
}

}  // namespace

// A null pointer becomes an empty vector whatever the size, which analyse then rejects as having
// no data.
LoopedStream::LoopedStream(const std::uint8_t *data, std::size_t size)
    : LoopedStream(data == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(data, data + size)) {}

// source_ has to be set before rewind runs, because rewind sizes ccShift_ from it.
LoopedStream::LoopedStream(std::vector<std::uint8_t> bytes) : source_(analyse(std::move(bytes))) { rewind(); }

std::shared_ptr<const LoopedStream::Source> LoopedStream::analyse(std::vector<std::uint8_t> packets) {
    if (packets.empty()) reject("no data");
    if (packets.size() % kPacketSize != 0)
        reject(std::to_string(packets.size()) + " bytes is not a whole number of 188-byte packets");
    auto source = std::make_shared<Source>();
    Source &s = *source;
    s.packets = std::move(packets);
    const std::size_t count = s.packets.size() / kPacketSize;

    // A PID has 13 bits, hence 8192 entries. Slots are given out in order of first appearance, and
    // the same slot number indexes facts, ccRewrite and ccAdvance, so these must grow together.
    std::vector<int> slotOfPid(8192, -1);
    struct PidFacts {
        int firstCc = -1, lastCc = -1;  // of packets with payload
        std::vector<std::uint64_t> pts, dts;
    };
    std::vector<PidFacts> facts;
    std::vector<std::pair<std::size_t, std::uint64_t>> pcrs;  // packet index, 27 MHz value
    int pcrPid = -1;

    s.info.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *p = &s.packets[i * kPacketSize];
        ts::PacketError error;
        const ts::FieldOffsets at = ts::locateFields(p, &error);
        if (error != ts::PacketError::None) rejectPacket(i, describe(error));

        const std::uint16_t pid = ts::pid(p);
        if (slotOfPid[pid] < 0) {
            slotOfPid[pid] = static_cast<int>(facts.size());
            facts.emplace_back();
            s.ccRewrite.push_back(pid != ts::kNullPid);
        }
        const int slot = slotOfPid[pid];
        s.info[i] = PacketInfo{at, static_cast<std::uint16_t>(slot)};

        PidFacts &f = facts[slot];
        // The counter does not advance on packets without payload, so they are kept out of the
        // first and last values.
        if (ts::hasPayload(p)) {
            if (f.firstCc < 0) f.firstCc = ts::continuityCounter(p);
            f.lastCc = ts::continuityCounter(p);
        }
        // Offset 0 is the sync byte, so it can stand for an absent field.
        if (at.pcr) {
            if (pcrPid >= 0 && pcrPid != pid) rejectPacket(i, "PCR on a second PID; only one program can be looped");
            pcrPid = pid;
            pcrs.emplace_back(i, ts::readPcr(p + at.pcr));
        }
        if (at.pts) f.pts.push_back(ts::readTimestamp(p + at.pts));
        if (at.dts) f.dts.push_back(ts::readTimestamp(p + at.dts));
    }
    if (pcrs.empty()) reject("no PCR, so no time base to loop on");

    // Continuity: the first payload packet of the next pass must follow the
    // last payload packet of this one.
    s.ccAdvance.clear();
    // With a first counter of 3 and a last of 9 the advance is 7, so the next pass starts at 10.
    // Using the counter values rather than a packet count keeps this right when a packet is sent
    // twice. A PID without payload packets gets 0.
    for (const PidFacts &f : facts)
        s.ccAdvance.push_back(f.firstCc < 0 ? 0 : static_cast<std::uint8_t>((f.lastCc - f.firstCc + 1) & 0x0F));

    // PCRs relative to the first one, unwrapped.
    std::vector<std::int64_t> pcrRel(pcrs.size(), 0);
    for (std::size_t k = 1; k < pcrs.size(); ++k) {
        // Summing differences between neighbours lets the source's PCR pass its wrap point.
        const std::int64_t step = ts::wrapDiff(pcrs[k].second, pcrs[k - 1].second, ts::kPcrWrap);
        if (step <= 0) rejectPacket(pcrs[k].first, "PCR does not increase");
        pcrRel[k] = pcrRel[k - 1] + step;
    }
    const std::int64_t pcrSpan = pcrRel.back();

    std::int64_t loop = 0;
    for (const PidFacts &f : facts) loop = std::max({loop, contentDuration(f.pts), contentDuration(f.dts)});
    if (loop == 0) {
        if (pcrs.size() < 2) reject("a single PCR and no timestamps: the loop duration cannot be told");
        const std::int64_t pcrStep = pcrSpan / static_cast<std::int64_t>(pcrs.size() - 1);
        // Rounded up to a whole 90 kHz tick, so that PTS and PCR can move by exactly the same
        // time. Three PCRs spanning 2100 have a mean step of 1050, and (2100 + 1050 + 299) / 300
        // gives 11 ticks.
        loop = (pcrSpan + pcrStep + 299) / 300;
    }
    // The first PCR of the next pass lies loop * 300 after the first of this one, and must come
    // after the last of this one.
    if (loop * 300 <= pcrSpan)
        reject("the content lasts " + std::to_string(loop) + " ticks at 90 kHz but the PCRs span " +
               std::to_string(pcrSpan / 300) + ", so the PCR would go back at the splice");
    if (loop >= (std::int64_t{1} << 31)) reject("longer than 6 hours; too long to loop");
    s.loopTicks90k = loop;

    // Presentation times: linear in packet position between neighbouring
    // PCRs, with the first PCR of the next pass (and the last of the
    // previous one) as neighbours at the ends.
    const auto n = static_cast<std::int64_t>(count);
    const std::int64_t loop27M = loop * 300;
    const auto firstAt = static_cast<std::int64_t>(pcrs.front().first);
    const auto lastAt = static_cast<std::int64_t>(pcrs.back().first);
    s.times.assign(count, 0);
    std::size_t next = 0;  // first PCR at or after packet j
    for (std::int64_t j = 0; j < n; ++j) {
        while (next < pcrs.size() && static_cast<std::int64_t>(pcrs[next].first) < j) ++next;
        // Each branch picks the two known points (packet position, time) around packet j.
        // Positions and times outside this pass are moved by n and loop27M.
        std::int64_t fromAt, fromT, toAt, toT;
        if (j < firstAt) {
            fromAt = lastAt - n, fromT = pcrSpan - loop27M, toAt = firstAt, toT = 0;
        } else if (next == pcrs.size()) {
            fromAt = lastAt, fromT = pcrSpan, toAt = firstAt + n, toT = loop27M;
        } else if (static_cast<std::int64_t>(pcrs[next].first) == j) {
            // The packet carries a PCR itself; equal positions make the formula below skip its
            // division.
            fromAt = toAt = j, fromT = toT = pcrRel[next];
        } else {
            fromAt = static_cast<std::int64_t>(pcrs[next - 1].first), fromT = pcrRel[next - 1];
            toAt = static_cast<std::int64_t>(pcrs[next].first), toT = pcrRel[next];
        }
        // Multiplying before dividing keeps the precision of the integer arithmetic.
        s.times[j] = toAt == fromAt ? fromT : fromT + (toT - fromT) * (j - fromAt) / (toAt - fromAt);
    }
    // Packets before the first PCR have negative times so far. With one PCR at packet 2 of 10 and
    // a loop of 3000, packet 0 is at -600 and packet 1 at -300; they become 0 and 300.
    const std::int64_t origin = s.times[0];
    for (std::int64_t &t : s.times) t -= origin;
    return source;
}

StreamTime LoopedStream::timeOf(std::uint64_t index) const {
    const std::uint64_t n = packetsPerLoop();
    const auto pass = static_cast<std::int64_t>(index / n);
    return StreamTime{pass * source_->loopTicks90k * 300 + source_->times[index % n]};
}

void LoopedStream::rewind() {
    position_ = 0;
    indexInPass_ = 0;
    ccShift_.assign(source_->ccAdvance.size(), 0);
    timestampShift_ = 0;
    pcrShift_ = 0;
}

void LoopedStream::nextPass() {
    indexInPass_ = 0;
    for (std::size_t s = 0; s < ccShift_.size(); ++s)
        ccShift_[s] = static_cast<std::uint8_t>((ccShift_[s] + source_->ccAdvance[s]) & 0x0F);
    // Both shifts stand for the same time, 300 PCR units to a 90 kHz tick, which keeps audio and
    // video aligned with the clock.
    timestampShift_ = ts::wrapAdd(timestampShift_, source_->loopTicks90k, ts::kTimestampWrap);
    pcrShift_ = ts::wrapAdd(pcrShift_, source_->loopTicks90k * 300, ts::kPcrWrap);
}

void LoopedStream::emit(std::size_t index, std::uint8_t *out) const {
    std::memcpy(out, &source_->packets[index * kPacketSize], kPacketSize);
    const PacketInfo &info = source_->info[index];
    if (source_->ccRewrite[info.slot] && ccShift_[info.slot] != 0)
        ts::setContinuityCounter(out, static_cast<std::uint8_t>(ts::continuityCounter(out) + ccShift_[info.slot]));
    // The fields are read from the copy in out, so the shared source stays unchanged for other
    // players.
    if (pcrShift_ != 0) {
        if (info.at.pcr) ts::writePcr(out + info.at.pcr, ts::readPcr(out + info.at.pcr) + pcrShift_);
        if (info.at.opcr) ts::writePcr(out + info.at.opcr, ts::readPcr(out + info.at.opcr) + pcrShift_);
    }
    if (timestampShift_ != 0) {
        if (info.at.pts) ts::writeTimestamp(out + info.at.pts, ts::readTimestamp(out + info.at.pts) + timestampShift_);
        if (info.at.dts) ts::writeTimestamp(out + info.at.dts, ts::readTimestamp(out + info.at.dts) + timestampShift_);
    }
}

std::size_t LoopedStream::take(std::uint8_t *out, std::size_t count) {
    const std::size_t n = packetsPerLoop();
    for (std::size_t k = 0; k < count; ++k) {
        emit(indexInPass_, out + k * kPacketSize);
        ++position_;
        // The pass changes right after its last packet, so one call may cross several splices.
        if (++indexInPass_ == n) nextPass();
    }
    return count * kPacketSize;
}

std::vector<std::uint8_t> LoopedStream::take(std::size_t count) {
    std::vector<std::uint8_t> out(count * kPacketSize);
    take(out.data(), count);
    return out;
}

}  // namespace sim
