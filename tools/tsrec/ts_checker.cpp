#include "ts_checker.h"

namespace tsrec {

TsChecker::TsChecker() { pending_.reserve(2 * ts::kPacketSize); }

void TsChecker::feed(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return;
    pending_.insert(pending_.end(), data, data + size);
    scan(false);
}

void TsChecker::gap() {
    // A partial packet before the gap is ours too; sync is looked for again
    // without counting a loss.
    counts_.skippedBytes += pending_.size();
    pending_.clear();
    synced_ = false;
    for (PidState &state : pids_) state.afterGap = state.counter.seen;
}

void TsChecker::restart() {
    for (PidState &state : pids_) state = PidState{};
}

void TsChecker::finish() {
    scan(true);
    if (!pending_.empty()) {
        // A packet cut short: the stream ends where a whole packet was due.
        if (synced_) ++counts_.syncLosses;
        counts_.skippedBytes += pending_.size();
        pending_.clear();
    }
    synced_ = true;
}

void TsChecker::scan(bool final) {
    const std::uint8_t *bytes = pending_.data();
    const std::size_t size = pending_.size();
    std::size_t at = 0;
    while (size - at >= ts::kPacketSize) {
        if (bytes[at] != ts::kSyncByte) {
            // Count the loss once, not once per byte passed over while hunting.
            if (synced_) ++counts_.syncLosses;
            synced_ = false;
            ++counts_.skippedBytes;
            ++at;
            continue;
        }
        if (!synced_) {
            // A 0x47 inside a payload is common: lock on only when the next
            // packet starts with a sync byte too (or the stream ends here).
            if (size - at == ts::kPacketSize && !final) break;
            if (size - at > ts::kPacketSize && bytes[at + ts::kPacketSize] != ts::kSyncByte) {
                ++counts_.skippedBytes;
                ++at;
                continue;
            }
            synced_ = true;
        }
        packet(bytes + at);
        at += ts::kPacketSize;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void TsChecker::packet(const std::uint8_t *p) {
    ++counts_.packets;
    // The header is trusted even when the flag is set: the flag says the
    // payload is damaged, and ignoring the counter would turn one damaged
    // packet into a continuity error as well.
    if (ts::transportError(p)) ++counts_.transportErrors;

    const std::uint16_t pid = ts::pid(p);
    if (pid == ts::kNullPid) return;  // null packets carry no meaningful counter
    PidState &state = pids_[pid];
    if (state.afterGap && ts::hasPayload(p)) {
        // The first counter after tsrec's own gap: a jump there is the gap's.
        state.afterGap = false;
        const std::uint8_t counter = ts::continuityCounter(p);
        if (!ts::discontinuity(p) && counter != ((state.counter.counter + 1) & 0x0F) &&
            counter != state.counter.counter)
            ++counts_.ownGaps;
        state.counter = ts::ContinuityState{true, false, counter};
        return;
    }
    if (ts::continuityBroken(state.counter, p)) ++counts_.continuityErrors;
}

}  // namespace tsrec
