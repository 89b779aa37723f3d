// Follows the transport stream as it is recorded and counts what is wrong
// with it: lost sync, continuity-counter gaps per PID, and packets whose
// transport error flag is set. Bytes may arrive in pieces of any size; a
// packet split across two batches is checked as one.
#pragma once

#include "continuity.h"
#include "packet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsrec {

struct StreamCounts {
    std::uint64_t packets = 0;           // whole packets read in sync
    std::uint64_t syncLosses = 0;        // times the sync byte was missing where one was due
    std::uint64_t skippedBytes = 0;      // bytes passed over while looking for sync
    std::uint64_t continuityErrors = 0;  // continuity-counter gaps, over all PIDs
    std::uint64_t transportErrors = 0;   // packets with the transport error flag set
    // Continuity gaps where tsrec's own queue dropped bytes (see gap()):
    // not the stream's errors, so not among errors().
    std::uint64_t ownGaps = 0;

    std::uint64_t errors() const { return syncLosses + continuityErrors + transportErrors; }
};

class TsChecker {
public:
    TsChecker();

    void feed(const std::uint8_t *data, std::size_t size);
    // Bytes are missing here because tsrec dropped them (a full queue): a
    // packet cut short and the first counter of each PID after it are
    // that gap, counted in ownGaps, not as the stream's errors.
    void gap();
    // The stream starts afresh here (a capture started again after a
    // reconnect): its counters begin anew, which is no error.
    void restart();
    // End of the stream: what is still held is checked without waiting for
    // more; an incomplete last packet counts as a sync loss.
    void finish();

    const StreamCounts &counts() const { return counts_; }

private:
    struct PidState {
        ts::ContinuityState counter;
        bool afterGap = false;  // the first packet after gap() is still to come
    };

    void packet(const std::uint8_t *p);
    // Checks packets in pending_; with `final`, no more bytes will come.
    void scan(bool final);

    StreamCounts counts_;
    bool synced_ = true;  // a recording starts on a packet boundary
    std::vector<std::uint8_t> pending_;
    std::array<PidState, ts::kPidCount> pids_{};
};

}  // namespace tsrec
