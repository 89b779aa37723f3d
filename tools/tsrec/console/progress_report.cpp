/*
 * Writes the recording's figures as key=value blocks to an Output. update adds a block when one is
 * due, and finish adds the last one and closes the output; both go through the private write,
 * whose first failure sets failed_ and stops further blocks. Once finished_ is set, both calls do
 * nothing.
 */
#include "console/progress_report.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace tsrec {

std::string formatProgressBlock(const Snapshot &snapshot, std::uint64_t droppedBytes, bool end) {
    // A negative time would wrap to a huge number in the unsigned conversion below.
    const double seconds = snapshot.elapsedSeconds > 0 ? snapshot.elapsedSeconds : 0;
    // Rounded once, so out_time_us and out_time agree: 3723.5 s gives 3723500000 and
    // "01:02:03.500000".
    const auto microseconds = static_cast<std::uint64_t>(std::llround(seconds * 1e6));
    char time[48];
    std::snprintf(time, sizeof time, "%02llu:%02llu:%02llu.%06llu",
                  static_cast<unsigned long long>(microseconds / 3600000000ULL),
                  static_cast<unsigned long long>(microseconds / 60000000ULL % 60),
                  static_cast<unsigned long long>(microseconds / 1000000ULL % 60),
                  static_cast<unsigned long long>(microseconds % 1000000ULL));
    // Stays "N/A" at time zero, where the average would divide by zero; 1000000 bytes in 4 s give
    // "2000.0kbits/s".
    char bitrate[48] = "N/A";
    if (seconds > 0)
        std::snprintf(bitrate, sizeof bitrate, "%.1fkbits/s", static_cast<double>(snapshot.bytes) * 8 / seconds / 1000);
    return "out_time_us=" + std::to_string(microseconds) + "\nout_time=" + time +
           "\ntotal_size=" + std::to_string(snapshot.bytes) + "\nbitrate=" + bitrate +
           "\nts_packets=" + std::to_string(snapshot.packets) +
           "\nstream_errors=" + std::to_string(snapshot.streamErrors) +
           "\ndropped_bytes=" + std::to_string(droppedBytes) + "\nprogress=" + (end ? "end" : "continue") + "\n";
}

ProgressReport::ProgressReport(std::unique_ptr<Output> output, double intervalSeconds)
    : output_(std::move(output)), interval_(intervalSeconds) {}

ProgressReport::~ProgressReport() {
    if (!finished_ && !last_) output_->discard();
}

std::optional<std::string> ProgressReport::update(const Snapshot &snapshot, std::uint64_t droppedBytes) {
    // With last_ empty the first call writes at once. The interval counts from the last block, not
    // on a fixed grid: at 1 s, updates at 0.4, 1.3 and 1.5 write at 0.4 and 1.5.
    if (failed_ || finished_ || (last_ && snapshot.elapsedSeconds - *last_ < interval_)) return std::nullopt;
    last_ = snapshot.elapsedSeconds;
    return write(formatProgressBlock(snapshot, droppedBytes, false));
}

std::optional<std::string> ProgressReport::finish(const Snapshot &snapshot, std::uint64_t droppedBytes) {
    if (finished_) return std::nullopt;
    std::optional<std::string> warning;
    // The interval isn't checked here, so the end block comes however recent the last one is.
    if (!failed_) warning = write(formatProgressBlock(snapshot, droppedBytes, true));
    finished_ = true;
    std::string error;
    // Closed even after a failed write, but a failing close is told only when no write failed
    // before, so the user gets one warning for the output.
    if (!output_->close(error) && !failed_)
        warning = "cannot write the progress to " + output_->destination() + ": " + error;
    return warning;
}

std::optional<std::string> ProgressReport::write(const std::string &block) {
    const WriteOutcome outcome = output_->write(reinterpret_cast<const std::uint8_t *>(block.data()), block.size());
    if (outcome.status == WriteOutcome::Status::Written) return std::nullopt;
    failed_ = true;
    const std::string why = outcome.status == WriteOutcome::Status::ReaderGone ? "its reader went away" : outcome.error;
    return "cannot write the progress to " + output_->destination() + " (" + why +
           "); no more progress is written there, and the recording goes on";
}

}  // namespace tsrec
