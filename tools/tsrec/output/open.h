// Picks the output `-o` names and opens it before the device is touched.
// The name's scheme chooses the kind: `udp://…` a UDP destination, `-`
// standard output, and a name without a scheme of ours a file (so `C:\…`
// and `a:b.ts` stay file names); with --segment, a file name with a
// counter is a series of files, and a name ending .m3u8 an HLS playlist
// with its series beside it (NAME-00000.ts, ...; --segment 2 unless given).
#pragma once

#include "output/hls_playlist.h"
#include "output/output.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tsrec {

// The segment length of an HLS playlist without --segment.
constexpr double kDefaultHlsSegmentSeconds = 2.0;

// How a series of files is kept, beyond its length.
struct SeriesOptions {
    std::optional<unsigned> wrap;  // --segment-wrap
    HlsSettings hls;               // --hls-list-size, --hls-delete
    unsigned long long start = 0;  // --segment-start: the first file's number
    bool continuing = false;       // --continue: go on with the series on disk
    bool atClock = false;          // --segment-at-clock: cut at multiples of the local time of day
};

// What is wrong with `-o path` (and --segment) as given, for a usage error;
// empty when nothing is.
std::string outputProblem(const std::string &path, std::optional<double> segmentSeconds);

// `force`: replace what is in the way. `recordingSeconds`: how long the
// recording may run (none: until stopped), which bounds the segment files
// checked up front. `standardOutput`: the handle the stream goes to for
// `-o -` (a HANDLE on Windows, a file descriptor elsewhere), or -1 when
// there is none.
Opening<> openOutput(const std::string &path, std::optional<double> segmentSeconds, bool force,
                     std::optional<double> recordingSeconds, std::intptr_t standardOutput,
                     const SeriesOptions &series = {});

// The warning for a file or segment name whose extension names another
// container (x.mp4, x.mkv, x.mov): it gets a transport stream all the same,
// and ffmpeg can make that container from the stream. Empty otherwise.
std::string containerWarning(const std::string &path);

// Where --progress writes: the file (replaced), or for `-` standard output.
Opening<> openProgress(const std::string &path, std::intptr_t standardOutput);

}  // namespace tsrec
