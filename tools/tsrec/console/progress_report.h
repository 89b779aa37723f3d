// --progress FILE|-: the recording's figures for a script, as key=value
// lines in blocks, as ffmpeg's -progress writes them: one block a second
// while recording, each ended by progress=continue, and a last one ended by
// progress=end once the summary is known.
#pragma once

#include "console/progress.h"
#include "output/output.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tsrec {

// One block, each line ending in '\n'; bitrate= is the average so far, as
// ffmpeg gives it.
std::string formatProgressBlock(const Snapshot &snapshot, std::uint64_t droppedBytes, bool end);

class ProgressReport {
public:
    // Writes into `output`: a file (replaced), or standard output.
    explicit ProgressReport(std::unique_ptr<Output> output, double intervalSeconds = 1.0);
    // Removes what it created when no block was ever finished.
    ~ProgressReport();
    ProgressReport(const ProgressReport &) = delete;
    ProgressReport &operator=(const ProgressReport &) = delete;

    // A block when the interval has passed since the last one. The first
    // write that fails gives the warning to show; after it nothing more is
    // written, and the recording goes on.
    std::optional<std::string> update(const Snapshot &snapshot, std::uint64_t droppedBytes);
    // The last block, then closes the output.
    std::optional<std::string> finish(const Snapshot &snapshot, std::uint64_t droppedBytes);

private:
    std::optional<std::string> write(const std::string &block);

    std::unique_ptr<Output> output_;
    double interval_;
    std::optional<double> last_;
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace tsrec
