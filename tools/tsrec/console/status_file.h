// --status FILE: how the recording is going, as JSON, for a monitor to
// read. Rewritten every few seconds to a temporary name moved over the old
// one, as the playlist is, so a reader never sees half a file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tsrec {

struct Status {
    // waiting (for the device), recording, reconnecting, stalled, stopped
    std::string state = "waiting";
    std::string device;  // empty until one is found
    std::string since;   // when the state began (UTC, ISO 8601)
    std::string started;
    std::uint64_t bytes = 0;                // what the output took, over all spans
    double bitrate = 0;                     // bit/s, over the last seconds
    std::optional<double> lastByteSeconds;  // how long ago the device's last byte came; none before the first
    std::uint64_t syncLosses = 0, continuityErrors = 0, transportErrors = 0;
    std::uint64_t droppedBytes = 0;  // tsrec's queue was full
    unsigned reconnects = 0;
    std::string lastReason;                  // of the latest reconnect, or why the recording stopped
    std::string output;                      // the file being written (with segments: the current one)
    std::optional<std::uint64_t> freeBytes;  // on the output's disk; none for pipes and UDP
    std::optional<int> exitCode;             // stopped: what tsrec exits with
};

// The JSON document, one object, ending in a line break.
std::string renderStatus(const Status &status, const std::string &updated);

// Now, as the status has its times: "2027-01-04T13:45:02Z".
std::string utcNow();

// Free space on the disk that holds `path` (a file, which need not exist
// yet); none when it can't be told.
std::optional<std::uint64_t> freeSpace(const std::string &path);

class StatusFile {
public:
    // Tries the folder at once (the temporary file is made and removed),
    // so one that can't be written is refused before anything is recorded.
    static std::unique_ptr<StatusFile> open(const std::string &path, std::string &error);

    // False with `error` when the file could not be replaced (a reader
    // holding it on Windows, the disk full); the next write tries again.
    bool write(const Status &status, std::string &error);
    const std::string &path() const { return path_; }

private:
    explicit StatusFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace tsrec
