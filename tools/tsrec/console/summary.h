// The summary tsrec prints when a recording ends: where the stream went,
// what reached it, and what is wrong with it.
#pragma once

#include <cstdint>
#include <string>

namespace tsrec {

struct Summary {
    std::string destination;  // "capture.ts", "standard output", "udp://…"
    double seconds = 0;
    std::uint64_t writtenBytes = 0;  // what the output took, a partial last write included
    std::uint64_t packets = 0;
    std::uint64_t syncLosses = 0;
    std::uint64_t continuityErrors = 0;
    std::uint64_t ownGaps = 0;  // continuity gaps tsrec's own drops made, not counted above
    std::uint64_t transportErrors = 0;
    std::uint64_t droppedBytes = 0;  // the queue was full
    std::uint64_t droppedBatches = 0;
    std::uint64_t unwrittenBytes = 0;  // after a write error, or after the reader went away
    bool readerGone = false;
    std::string slowOutput = "the disk";  // who did not keep up when bytes were dropped
    std::string details;                  // the output's own lines, each ending in '\n'
};

// Several lines, each ending in '\n'.
std::string formatSummary(const Summary &summary);

}  // namespace tsrec
