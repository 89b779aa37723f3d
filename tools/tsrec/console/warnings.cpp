#include "console/warnings.h"

#include "console/format.h"

namespace tsrec {

namespace {

constexpr double kRepeatSeconds = 5;  // between repeated warnings
// The output is behind when the queue holds this much of the stream's time
// (at the rate it arrives), and has caught up again below kCaughtUpSeconds.
constexpr double kBehindSeconds = 3, kCaughtUpSeconds = 1;
constexpr std::uint64_t kBehindBytes = 1000000;  // less is no worry at any rate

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
    // How much of the stream waits, in seconds at the rate it has arrived.
    if (elapsed > 0 && queued.receivedBytes > 0) {
        const double behind =
            static_cast<double>(queued.queuedBytes) / (static_cast<double>(queued.receivedBytes) / elapsed);
        if (!behindReported_ && behind > kBehindSeconds && queued.queuedBytes > kBehindBytes) {
            warnings.push_back("warning: " + slowPart_ + " is falling behind: " + formatBytes(queued.queuedBytes) +
                               ", about " + formatAboutSeconds(behind) +
                               " of the stream, wait to be written; nothing is lost until the queue is full");
            behindReported_ = true;
        } else if (behindReported_ && behind < kCaughtUpSeconds) {
            behindReported_ = false;  // caught up: the next time is said again
        }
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
