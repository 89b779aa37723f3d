/*
 * Finds the packet grid in bytes that arrive in arbitrary pieces, then checks the stream packet by
 * packet and fills in one report. feed() buffers into pending_, scan() takes whole packets out of
 * it, and packet() runs the clock, continuity, table and video checks; finish() adds what only
 * shows at the end. The clock goes first because findings are dated by timeAt(). The tables supply
 * pmtPid_, the listed PIDs and the video PID by which later packets are judged, so a packet's
 * treatment depends on what came before it. Findings of all kinds end up in noteAt().
 */
#include "stream_analysis.h"

#include "timestamps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tsrec {

namespace {

// PAT and PMT sections are at most 1024 bytes; 12 hold the header, one
// entry and the CRC.
constexpr std::size_t kMinSection = 12, kMaxSection = 1024;
// How far into a file the first packets are looked for.
constexpr std::size_t kDetectBytes = 65536;
// Sync is locked onto after this many sync bytes in a row, and lost after two
// missing ones in a row.
constexpr int kSyncLockPackets = 5, kSyncLossBytes = 2;
// In seconds. The comparisons are strict: a gap of exactly 0.5 s between two PATs is not yet a
// finding.
constexpr double kTableInterval = 0.5, kPidInterval = 5.0, kPcrInterval = 0.1, kPtsInterval = 0.7;
// A PCR further on than this from the one before (or behind it) is a jump of
// the clock, not a late PCR.
constexpr double kPcrJump = 1.0;
constexpr double kTicks27M = 27e6;
// PIDs up to this one carry the tables of the system and service information.
constexpr std::uint16_t kLastSiPid = 0x1F;

// The result, such as 0xFFFF, takes six characters and the terminator, so 8 bytes are enough.
std::string hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string pidText(std::uint16_t pid) { return "PID " + hex16(pid); }

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

bool videoStreamType(std::uint8_t type) {
    // MPEG-1/2 video, MPEG-4 part 2, H.264, H.265.
    return type == 0x01 || type == 0x02 || type == 0x10 || type == 0x1B || type == 0x24;
}

// Whether a PES starting in this packet begins with an H.264 IDR or an H.265
// random-access picture: for encoders that do not set the random-access
// indicator.
bool startsRandomAccessPicture(const std::uint8_t *p, std::uint8_t streamType) {
    if (streamType != 0x1B && streamType != 0x24) return false;
    const std::size_t payload = ts::payloadOffset(p);
    // The first nine bytes of the PES header must lie in this packet: the ninth, pes[8], is the
    // length of the optional fields to skip.
    if (payload == 0 || payload + 9 > ts::kPacketSize) return false;
    const std::uint8_t *pes = p + payload;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return false;
    std::size_t at = payload + 9 + std::size_t{pes[8]};
    for (; at + 3 < ts::kPacketSize; ++at) {
        if (p[at] != 0 || p[at + 1] != 0 || p[at + 2] != 1) continue;
        const std::uint8_t header = p[at + 3];
        if (streamType == 0x1B) {
            // 0x67 gives 7, a parameter set, and the search goes on; 0x65 gives 5, an IDR slice;
            // 0x41 gives 1, an ordinary slice.
            const int type = header & 0x1F;
            if (type == 5) return true;
            if (type == 1) return false;  // a picture that is not one
        } else {
            // H.265 keeps the type in bits 1 to 6: 0x26 gives 19, an IDR picture, 0x02 gives 1, an
            // ordinary one, and 0x40 gives 32, a parameter set that is passed over.
            const int type = (header >> 1) & 0x3F;
            if (type >= 16 && type <= 21) return true;
            if (type < 16) return false;
        }
    }
    // Only this packet is searched, so a picture whose first slice starts in a later one is not
    // recognised here.
    return false;
}

}  // namespace

// Relies on the declaration order of Finding: a new priority 1 entry has to stand before
// MissingPid.
int findingPriority(Finding finding) { return finding <= Finding::MissingPid ? 1 : 2; }

const char *findingName(Finding finding) {
    switch (finding) {
        case Finding::SyncLoss: return "TS_sync_loss";
        case Finding::SyncByte: return "Sync_byte_error";
        case Finding::Pat: return "PAT_error";
        case Finding::Continuity: return "Continuity_count_error";
        case Finding::Pmt: return "PMT_error";
        case Finding::MissingPid: return "PID_error";
        case Finding::TransportError: return "Transport_error";
        case Finding::Crc: return "CRC_error";
        case Finding::PcrRepetition: return "PCR_repetition_error";
        case Finding::PcrDiscontinuity: return "PCR_discontinuity_indicator_error";
        case Finding::PtsRepetition: return "PTS_error";
    }
    return "";
}

// Cumulative: with 2 findings of priority 1 and 3 of priority 2, errors(1) is 2 and errors(2) is
// 5.
std::uint64_t StreamReport::errors(int priority) const {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kFindingCount; ++i)
        if (findingPriority(static_cast<Finding>(i)) <= priority) total += findings[i].count;
    return total;
}

StreamAnalyzer::StreamAnalyzer() : patSection_(kMinSection, kMaxSection), pmtSection_(kMinSection, kMaxSection) {}

void StreamAnalyzer::feed(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return;
    report_.bytes += size;
    // Once detect() has given up, sync_ is no longer Detecting and the format is still Unknown:
    // later pieces are counted but not stored.
    if (sync_ == Sync::Detecting || report_.format != StreamReport::Format::Unknown) {
        pending_.insert(pending_.end(), data, data + size);
        scan(false);
    }
}

// To be called once, after the last feed(): a second call would add the end-of-file findings
// again.
StreamReport StreamAnalyzer::finish() {
    scan(true);
    const std::uint64_t end = report_.bytes;
    if (report_.format == StreamReport::Format::Unknown) return report_;
    // Bytes left over while locked are a packet cut short. While hunting, the loss has already
    // been noted and the rest is not reported again.
    if (!pending_.empty() && sync_ == Sync::Locked) {
        note(Finding::SyncLoss, pendingOffset_,
             "the file ends " + std::to_string(pending_.size()) + " bytes into a packet of " + std::to_string(step_));
    }
    pending_.clear();

    // Extrapolated beyond the last PCR, so a table missing from the tail is caught although no
    // later table packet reveals the gap.
    const std::optional<double> endTime = timeAt(end);
    if (!lastPat_) {
        noteAt(Finding::Pat, 0, std::nullopt, "no PAT in the file");
    } else if (endTime && *endTime - *lastPat_ > kTableInterval) {
        noteAt(Finding::Pat, end, endTime, "no PAT in the last " + secondsText(*endTime - *lastPat_));
    }
    // Without a PAT there is no pmtPid_, and only the missing PAT is reported.
    if (pmtPid_ && !lastPmt_) {
        noteAt(Finding::Pmt, 0, std::nullopt, "the PAT's PMT (" + pidText(*pmtPid_) + ") never occurs");
    } else if (lastPmt_ && endTime && *endTime - *lastPmt_ > kTableInterval) {
        noteAt(Finding::Pmt, end, endTime, "no PMT in the last " + secondsText(*endTime - *lastPmt_));
    }
    for (std::size_t pid = 0; pid < pids_.size(); ++pid) {
        const PidState &state = pids_[pid];
        if (!state.listed) continue;
        const auto number = static_cast<std::uint16_t>(pid);
        // lastSeen needs a stream time, so in a file without a PCR only the counter's state can
        // show that the PID occurred.
        if (!state.counter.seen && !state.lastSeen) {
            noteAt(Finding::MissingPid, end, endTime, pidText(number) + ", listed by the PMT, never occurs");
        } else if (state.lastSeen && endTime && *endTime - *state.lastSeen > kPidInterval) {
            noteAt(Finding::MissingPid, end, endTime,
                   pidText(number) + " absent for the last " + secondsText(*endTime - *state.lastSeen));
        }
    }

    if (pcrOffset_ && rate_ && *rate_ > 0 && firstPcrOffset_) {
        // The bytes before the first PCR and after the last. With PCRs at 1,000 and 9,901,000 in a
        // file of 10,000,000 bytes that is 100,000 bytes; at 1,000,000 bytes per second they add
        // 0.1 s to the time between the PCRs.
        const auto outside = static_cast<double>(end - (*pcrOffset_ - *firstPcrOffset_));
        report_.seconds = pcrSeconds_ + outside / *rate_;
        report_.bitrate = *rate_ * 8;
    }
    return report_;
}

// Tries each start in turn, with 188-byte packets before 192-byte ones. False means either that
// more bytes are needed or, with sync_ moved on to Hunting, that the search is over.
bool StreamAnalyzer::detect(bool final) {
    const std::size_t size = pending_.size();
    const std::size_t needed = kSyncLockPackets * 192 + 4;
    if (size < needed && !final) return false;
    // `packets` sync bytes at `start` + header, `step` apart; fewer when the
    // file holds fewer whole packets, but at least one.
    const auto aligned = [&](std::size_t start, std::size_t step, std::size_t header) {
        // At the end of the file a shorter run will do: 400 bytes with sync bytes at 0 and 188
        // hold two whole packets and pass.
        std::size_t found = 0;
        for (std::size_t at = start; at + step <= size && found < kSyncLockPackets; at += step, ++found)
            if (pending_[at + header] != ts::kSyncByte) return false;
        return found == kSyncLockPackets || (final && found > 0 && start + found * step + step > size);
    };
    const std::size_t last = std::min(size, kDetectBytes);
    for (std::size_t start = 0; start < last; ++start) {
        std::size_t step = 0, header = 0;
        if (aligned(start, ts::kPacketSize, 0)) {
            step = ts::kPacketSize;
        } else if (aligned(start, 192, 4)) {
            step = 192;
            header = 4;
        } else {
            continue;
        }
        report_.format = step == 192 ? StreamReport::Format::M2ts : StreamReport::Format::Ts;
        step_ = step;
        header_ = header;
        sync_ = Sync::Locked;
        if (start > 0)
            noteAt(Finding::SyncLoss, 0, std::nullopt,
                   std::to_string(start) + " bytes before the first packet are not part of one");
        // From here on pending_[0] is the start of a packet, and pendingOffset_ keeps the offsets
        // relative to the file.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
        pendingOffset_ = start;
        return true;
    }
    // With 65536 + 964 = 66500 bytes held, each start below 65536 had room for five packets of
    // either size. With fewer, a failure only means waiting for more.
    if (size >= kDetectBytes + needed || final) {
        // Not a transport stream: nothing more is read into it.
        sync_ = Sync::Hunting;
        pending_.clear();
        pending_.shrink_to_fit();
    }
    return false;
}

// Takes out as many whole packets as pending_ holds; the remainder waits for the next piece.
void StreamAnalyzer::scan(bool final) {
    if (sync_ == Sync::Detecting && !detect(final)) return;
    if (report_.format == StreamReport::Format::Unknown) return;
    const std::uint8_t *bytes = pending_.data();
    const std::size_t size = pending_.size();
    std::size_t at = 0;
    while (size - at >= step_) {
        if (sync_ == Sync::Hunting) {
            // Locked again on kSyncLockPackets sync bytes in a row (or as many
            // as the rest of the file holds).
            if (size - at < kSyncLockPackets * step_ && !final) break;
            // Looks ahead without consuming anything: on success the next round handles the packet
            // at this same position, otherwise the search moves on by one byte.
            bool found = true;
            std::size_t seen = 0;
            for (std::size_t next = at; next + step_ <= size && seen < kSyncLockPackets; next += step_, ++seen)
                if (bytes[next + header_] != ts::kSyncByte) found = false;
            if (found && seen > 0) {
                sync_ = Sync::Locked;
                badSyncs_ = 0;
            } else {
                ++at;
            }
            continue;
        }
        // In M2TS the time stamp comes first, so packets and their findings are given the offset
        // of the sync byte, four bytes further on.
        const std::uint64_t offset = pendingOffset_ + at;
        const std::uint8_t *p = bytes + at + header_;
        if (p[0] == ts::kSyncByte) {
            badSyncs_ = 0;
            packet(p, offset + header_);
            at += step_;
            continue;
        }
        char detail[48];
        std::snprintf(detail, sizeof detail, "0x%02X where the sync byte was due", p[0]);
        note(Finding::SyncByte, offset + header_, detail);
        // A single miss skips one packet, which never reaches packet(). After a second the grid
        // itself may have shifted, so the search resumes just one byte further on.
        if (++badSyncs_ >= kSyncLossBytes) {
            note(Finding::SyncLoss, offset + header_, "two sync bytes missing in a row");
            sync_ = Sync::Hunting;
            ++at;
        } else {
            at += step_;  // most likely one damaged packet: the next one is where it should be
        }
    }
    // Left until after the loop because `bytes` points into pending_. Both lines must move by the
    // same amount or later offsets would be wrong.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    pendingOffset_ += at;
}

void StreamAnalyzer::packet(const std::uint8_t *p, std::uint64_t offset) {
    const std::uint16_t pid = ts::pid(p);
    ++report_.packets;
    // Comes before timeAt() so that a PCR in this packet already dates the packet's own findings.
    clock(p, offset);
    const std::optional<double> now = timeAt(offset);

    // The header is trusted even when the flag is set, as tsrec's own check
    // does: one damaged payload is not a continuity error as well.
    if (ts::transportError(p)) note(Finding::TransportError, offset, pidText(pid));
    // Null packets are counted, and their error flag is reported, but they take no part in the
    // checks by PID.
    if (pid == ts::kNullPid) return;
    PidState &state = pids_[pid];
    // Both are copied before continuityBroken() takes in this packet, because the message
    // describes the state before it.
    const std::uint8_t before = state.counter.counter;
    const bool repeated = state.counter.repeated;
    if (ts::continuityBroken(state.counter, p)) {
        note(Finding::Continuity, offset,
             pidText(pid) + ": counter " + std::to_string(ts::continuityCounter(p)) +
                 (repeated ? " a third time" : " after " + std::to_string(before)));
    }

    // pmtPid_ is unknown until a PAT has been read, so a PMT packet ahead of the first PAT counts
    // as content and settles startsWithPat as false.
    const bool table = pid == ts::kPatPid || (pmtPid_ && pid == *pmtPid_);
    if (table) {
        tables(p, offset, pid);
    } else if (!contentSeen_ && pid > kLastSiPid) {
        // Service information (SDT, EIT...) may come first; the program's
        // own packets must not.
        contentSeen_ = true;
        report_.startsWithPat = lastPat_.has_value();
        report_.startsWithPmt = lastPmt_.has_value();
    }
    if (state.listed) {
        if (state.lastSeen && now && *now - *state.lastSeen > kPidInterval)
            note(Finding::MissingPid, offset, pidText(pid) + " absent for " + secondsText(*now - *state.lastSeen));
        if (now) state.lastSeen = now;
    }
    if (ts::payloadUnitStart(p) && ts::presentationTime(p)) {
        // Compares when the packets with a PTS arrive, not the PTS values, so the presentation
        // order of the pictures does not matter.
        if (state.lastPts && now && *now - *state.lastPts > kPtsInterval)
            note(Finding::PtsRepetition, offset, pidText(pid) + ": no PTS for " + secondsText(*now - *state.lastPts));
        if (now) state.lastPts = now;
    }
    if (report_.videoPid && pid == *report_.videoPid) video(p, offset);
}

void StreamAnalyzer::clock(const std::uint8_t *p, std::uint64_t offset) {
    const std::optional<ts::ProgramClock> pcr = ts::programClock(p);
    if (!pcr) return;
    const std::uint16_t pid = ts::pid(p);
    if (!pcrPid_) pcrPid_ = pid;  // until the PMT names it
    if (pid != *pcrPid_) return;
    // The first PCR is the origin: pcrSeconds_ stays 0, and a rate needs a second one.
    if (!pcrOffset_) {
        pcrOffset_ = firstPcrOffset_ = offset;
        pcrTicks_ = pcr->ticks27M;
        return;
    }
    // The difference is signed: 1,080,000 ticks are 0.04 s on, a negative value is a step back.
    const double delta = static_cast<double>(ts::wrapDiff(pcr->ticks27M, pcrTicks_, ts::kPcrWrap)) / kTicks27M;
    const auto bytes = static_cast<double>(offset - *pcrOffset_);
    // A signalled discontinuity is accepted without a finding. Either way the span stays out of
    // goodBytes_ and goodSeconds_, since its delta says nothing about the rate.
    const bool jump = delta < 0 || delta > kPcrJump;
    if (pcr->discontinuity || jump) {
        if (!pcr->discontinuity)
            note(Finding::PcrDiscontinuity, offset,
                 "the PCR moves " + std::string(delta < 0 ? "back " : "on ") + secondsText(std::fabs(delta)));
        // Stream time goes on by what the bytes between took at the rate so far.
        if (rate_ && *rate_ > 0) pcrSeconds_ += bytes / *rate_;
    } else {
        if (delta > kPcrInterval) note(Finding::PcrRepetition, offset, "PCRs " + secondsText(delta) + " apart");
        pcrSeconds_ += delta;
        goodBytes_ += bytes;
        goodSeconds_ += delta;
        // A mean over all good spans: 40,000 bytes in 0.04 s and then 60,000 in 0.04 s give
        // 1,250,000 bytes per second. Equal PCRs alone leave goodSeconds_ at 0 and the rate unset.
        if (goodSeconds_ > 0) rate_ = goodBytes_ / goodSeconds_;
    }
    // Also done after a jump, so that the next delta is measured on the new clock.
    pcrOffset_ = offset;
    pcrTicks_ = pcr->ticks27M;
}

std::optional<double> StreamAnalyzer::timeAt(std::uint64_t offset) const {
    if (!pcrOffset_ || !firstPcrOffset_ || offset < *firstPcrOffset_) return std::nullopt;
    if (!rate_ || *rate_ <= 0) return pcrSeconds_;
    // With the last PCR at byte 1,000,000 and 2.0 s, and 500,000 bytes per second, byte 1,250,000
    // is at 2.5 s. Converting before subtracting keeps an offset behind that PCR from wrapping
    // around.
    return pcrSeconds_ + (static_cast<double>(offset) - static_cast<double>(*pcrOffset_)) / *rate_;
}

void StreamAnalyzer::tables(const std::uint8_t *p, std::uint64_t offset, std::uint16_t pid) {
    const bool isPat = pid == ts::kPatPid;
    const Finding finding = isPat ? Finding::Pat : Finding::Pmt;
    const char *what = isPat ? "PAT" : "PMT";
    if ((p[3] & 0xC0) != 0) note(finding, offset, std::string(what) + " packet scrambled");
    if (ts::payloadUnitStart(p)) {
        const std::size_t payload = ts::payloadOffset(p);
        // The first payload byte is a pointer: that many bytes still belong to the previous
        // section, and the new one starts after them.
        const std::size_t start = payload == 0 ? 0 : payload + 1 + std::size_t{p[payload]};
        const std::uint8_t expected = isPat ? 0x00 : 0x02;
        // 0xFF is stuffing, not another table. A wrong table id leaves the last time alone, so the
        // interval goes on running.
        if (start > 0 && start < ts::kPacketSize && p[start] != expected && p[start] != 0xFF) {
            char detail[64];
            std::snprintf(detail, sizeof detail, "table id 0x%02X on the %s's PID", p[start], what);
            note(finding, offset, detail);
        } else {
            tableInterval(finding, isPat ? lastPat_ : lastPmt_, offset, what);
        }
    }
    ts::SectionCollector &collector = isPat ? patSection_ : pmtSection_;
    const std::uint64_t failures = collector.crcFailures();
    const std::vector<std::uint8_t> *section = collector.packet(p);
    if (collector.crcFailures() != failures) note(Finding::Crc, offset, std::string(what) + " section");
    if (section != nullptr) {
        if (isPat && (*section)[0] == 0x00) pat(*section);
        if (!isPat && (*section)[0] == 0x02) pmt(*section);
    }
}

void StreamAnalyzer::tableInterval(Finding finding, std::optional<double> &last, std::uint64_t offset,
                                   const char *what) {
    // `last` moves on even after a late table, so one gap gives one finding.
    const std::optional<double> now = timeAt(offset);
    if (last && now && *now - *last > kTableInterval)
        note(finding, offset, std::string("no ") + what + " for " + secondsText(*now - *last));
    // Before the first PCR a table counts as seen at the stream's start.
    last = now.value_or(0);
}

void StreamAnalyzer::pat(const std::vector<std::uint8_t> &section) {
    const std::size_t end = section.size() - 4;  // the CRC
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
        const int program = section[at] << 8 | section[at + 1];
        if (program == 0) continue;  // the network PID
        // The entry 00 01 E1 00 is program 1 with its PMT on PID 0x0100; the top three bits are
        // reserved.
        const auto pid = static_cast<std::uint16_t>((section[at + 2] & 0x1F) << 8 | section[at + 3]);
        // The PAT is repeated all the time; only a changed PID may discard a PMT section collected
        // so far. The section being read here belongs to patSection_ and is not affected.
        if (pmtPid_ != pid) {
            pmtPid_ = pid;
            pmtSection_.reset();
        }
        return;  // tsrec records one program: the first
    }
}

void StreamAnalyzer::pmt(const std::vector<std::uint8_t> &section) {
    if (section.size() < kMinSection) return;
    const std::size_t end = section.size() - 4;
    // Replaces the PID that clock() had taken from the first PCR it met.
    pcrPid_ = static_cast<std::uint16_t>((section[8] & 0x1F) << 8 | section[9]);
    std::size_t at = 12 + ((std::size_t{section[10]} & 0x0F) << 8 | section[11]);
    // Each entry is 5 bytes plus its descriptors: 1B E1 01 F0 06 is H.264 on PID 0x0101, and the
    // next entry starts 11 bytes on.
    for (; at + 5 <= end; at += 5 + ((std::size_t{section[at + 3]} & 0x0F) << 8 | section[at + 4])) {
        const std::uint8_t type = section[at];
        const auto pid = static_cast<std::uint16_t>((section[at + 1] & 0x1F) << 8 | section[at + 2]);
        PidState &state = pids_[pid];
        // Never cleared again: a PID that a later PMT drops is still expected to occur.
        state.listed = true;
        state.streamType = type;
        if (!report_.videoPid && videoStreamType(type)) report_.videoPid = pid;
    }
}

void StreamAnalyzer::video(const std::uint8_t *p, std::uint64_t offset) {
    const bool start = ts::payloadUnitStart(p);
    const bool keyframe = start && (ts::randomAccess(p) || startsRandomAccessPicture(p, pids_[ts::pid(p)].streamType));
    // Settled by the first packet after the PMT has named the video PID; earlier video packets do
    // not get here.
    if (!videoStarted_) {
        videoStarted_ = true;
        report_.startsWithKeyframe = keyframe;
    }
    if (!keyframe) return;
    ++report_.keyframes;
    const std::optional<double> now = timeAt(offset);
    if (!now) return;
    if (lastKeyframe_) {
        // Keyframes at 0, 1 and 3 s give spans of 1 and 2 s: a mean of 1.5 and a longest of 2.
        // Keyframes before the first PCR are counted but open no span.
        const double span = *now - *lastKeyframe_;
        keyframeSpans_ += span;
        ++keyframeSpanCount_;
        report_.keyframeInterval = keyframeSpans_ / static_cast<double>(keyframeSpanCount_);
        report_.longestKeyframeInterval = std::max(report_.longestKeyframeInterval.value_or(0), span);
    }
    lastKeyframe_ = now;
}

void StreamAnalyzer::note(Finding finding, std::uint64_t offset, std::string detail) {
    noteAt(finding, offset, timeAt(offset), std::move(detail));
}

// The count goes on rising after kOccurrencesKept details are stored, so a badly damaged file does
// not fill memory with messages.
void StreamAnalyzer::noteAt(Finding finding, std::uint64_t offset, std::optional<double> seconds, std::string detail) {
    FindingTally &tally = report_.findings[static_cast<std::size_t>(finding)];
    ++tally.count;
    if (tally.first.size() < kOccurrencesKept) tally.first.push_back({offset, seconds, std::move(detail)});
}

}  // namespace tsrec
