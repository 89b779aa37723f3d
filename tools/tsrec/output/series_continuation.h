// --continue: where a series of segment files left off, so a recording
// started again (by hand, a service wrapper, Task Scheduler) goes on with
// it instead of starting over or refusing. The series is what the pattern's
// folder holds under its names; an HLS playlist beside it is taken up only
// when it is one this tool wrote, every file it lists is there, and the
// numbers run without a gap. Anything else is refused with the reason and
// nothing on disk changes.
#pragma once

#include "output/hls_playlist.h"
#include "output/segment_pattern.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

struct Continuation {
    // The number of the first file of this run.
    unsigned long long next = 0;
    // The earlier run's files, by number, as the pattern names them beside
    // the playlist (folder and all). Empty: there is no series yet.
    std::map<unsigned long long, std::string> files;
    // HLS: the playlist taken up again (none: there was none to take up).
    std::optional<HlsPlaylist::Resumed> playlist;
    // Files of the playlist's numbers in the order resume() numbers them:
    // those that left its list and are still on disk, then those listed.
    std::vector<std::string> carried;
    // For the user: what is taken up ("continuing live.m3u8 ...").
    std::vector<std::string> notes;
};

// The files of `pattern` in its folder, by number; false with `error` when
// the folder can't be read (a missing folder holds none).
bool scanSeries(const SegmentPattern &pattern, std::map<unsigned long long, std::string> &files, std::string &error);

// Where the series of `pattern` (with `playlistPath`, an HLS one) goes on;
// none with `error` saying why it can't. `first`: the number of the first
// file when there is no series yet (--segment-start).
std::optional<Continuation> continueSeries(const SegmentPattern &pattern, const std::string *playlistPath,
                                           unsigned long long first, std::string &error);

// Reads a playlist this tool wrote, its entries named from `pattern`; none
// with `error` saying what in it is not of this tool's making.
std::optional<HlsPlaylist::Resumed> readPlaylist(const std::string &text, const SegmentPattern &pattern,
                                                 std::vector<unsigned long long> &numbers, std::string &error);

}  // namespace tsrec
