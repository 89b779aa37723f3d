// When tsrec warns while it records and while it drains the queue at the
// end: what is said, and how often, so a lasting problem is neither silent
// nor repeated at every check.
#pragma once

#include "batch_queue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

class RecordingWarnings {
public:
    // `slowPart` is who did not keep up when bytes are dropped ("the disk").
    RecordingWarnings(double stallSeconds, std::string slowPart)
        : stallSeconds_(stallSeconds), slowPart_(std::move(slowPart)) {}
    // The warnings due at `elapsed` seconds into the recording.
    std::vector<std::string> check(double elapsed, const QueueCounts &queued);

private:
    double stallSeconds_;
    std::string slowPart_;
    std::uint64_t reportedDrops_ = 0;
    double lastDropReport_ = 0;
    std::uint64_t lastReceived_ = 0;
    double lastData_ = 0;
    bool stallReported_ = false;
    bool behindReported_ = false;
};

// The final drain: when the output takes nothing for a while, or the user
// asks to stop while it waits, say how much is left and how to get out.
class DrainWarnings {
public:
    explicit DrainWarnings(double stallSeconds) : stallSeconds_(stallSeconds) {}
    // `written`: bytes the output has taken so far; `queued`: still waiting;
    // `stopAsked`: Ctrl+C came while draining; `interrupted`: a Ctrl+C came
    // at all (so the next one is the second).
    std::optional<std::string> check(double elapsed, std::uint64_t written, std::uint64_t queued, bool stopAsked,
                                     bool interrupted = true);

private:
    double stallSeconds_;
    std::uint64_t lastWritten_ = 0;
    double lastProgress_ = 0;
    bool said_ = false;
};

}  // namespace tsrec
