#include "console/warnings.h"

#include "console/format.h"

namespace tsrec {

namespace {

constexpr double kRepeatSeconds = 5;  // between repeated warnings

}  // namespace

std::vector<std::string> RecordingWarnings::check(double elapsed, const QueueCounts &queued) {
    std::vector<std::string> warnings;
    // Said at once, then every few seconds while it lasts.
    if (queued.droppedBytes > reportedDrops_ && (reportedDrops_ == 0 || elapsed - lastDropReport_ >= kRepeatSeconds)) {
        warnings.push_back(slowPart_ + " is not keeping up: " + std::to_string(queued.droppedBytes) +
                           " bytes dropped so far");
        reportedDrops_ = queued.droppedBytes;
        lastDropReport_ = elapsed;
    }
    if (queued.receivedBytes != lastReceived_) {
        lastReceived_ = queued.receivedBytes;
        lastData_ = elapsed;
        stallReported_ = false;
    } else if (!stallReported_ && elapsed - lastData_ >= stallSeconds_) {
        warnings.push_back("no data from the encoder for " + formatSeconds(stallSeconds_));
        stallReported_ = true;
    }
    return warnings;
}

std::optional<std::string> DrainWarnings::check(double elapsed, std::uint64_t written, std::uint64_t queued,
                                                bool stopAsked, bool interrupted) {
    if (written != lastWritten_) {
        lastWritten_ = written;
        lastProgress_ = elapsed;
    }
    if (said_ || queued == 0) return std::nullopt;
    std::string what;
    if (elapsed - lastProgress_ >= stallSeconds_) {
        what = "the output has taken nothing for " + formatSeconds(stallSeconds_) + ": ";
    } else if (stopAsked) {
        what = "still writing what is queued: ";
    } else {
        return std::nullopt;
    }
    said_ = true;
    return what + formatBytes(queued) + " (" + std::to_string(queued) + " bytes) waiting; " +
           (interrupted || stopAsked ? "Ctrl+C again aborts" : "Ctrl+C twice aborts") + ", keeping what was written";
}

}  // namespace tsrec
