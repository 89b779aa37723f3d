// tsrec's command line: `record`, `info`, `devices` and `check`, parsed with
// CLI11.
#pragma once

#include "check.h"
#include "devices/selector.h"
#include "output/open.h"
#include "settings_request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

constexpr double kDefaultWaitSeconds = 5.0;
// The batch latency of live outputs (`-o -`, udp://) unless --latency says
// otherwise; files and segments take full batches.
constexpr std::int32_t kLiveLatencyMs = 10;

// --reconnect: ride through the device leaving or stalling.
struct ReconnectOptions {
    bool enabled = false;
    std::optional<unsigned> most;          // --reconnect=MAX; none: as often as it takes
    double delaySeconds = 1;               // --reconnect-delay: between tries
    std::optional<double> timeoutSeconds;  // --reconnect-timeout; none: wait as long as it takes
};

// The silence after a removal by the device's name that means it is gone;
// --stall-timeout makes any silence that long a fault.
constexpr double kDefaultStallSeconds = 2.0;

struct RecordOptions {
    std::string output;
    std::optional<double> seconds;  // none: until Ctrl+C
    double waitSeconds = kDefaultWaitSeconds;
    SettingsRequest settings;
    std::optional<double> segmentSeconds;   // --segment: files of about this length
    SeriesOptions series;                   // --segment-wrap, --hls-list-size, --hls-delete
    std::optional<std::int32_t> latencyMs;  // --latency; none: kLiveLatencyMs for live outputs, else 0
    bool force = false;
    bool flush = true;  // files flushed to stable storage as they close; --no-flush: not
    ReconnectOptions reconnect;
    std::optional<double> stallSeconds;   // --stall-timeout
    std::string statusPath;               // --status FILE; empty: none
    std::string logPath;                  // --log FILE; empty: none
    std::optional<std::string> progress;  // --progress FILE, or - for standard output
    bool quiet = false;                   // -q: no progress and no summary, only errors
    bool verbose = false;                 // -v: the library's console lines on standard error
    // --device, in the order given; none: the first device found, through
    // the library's flat interface as before. Several, or `all`: -o holds
    // {device}.
    std::vector<DeviceSelector> devices;
};

struct InfoOptions {
    double waitSeconds = kDefaultWaitSeconds;
    bool quiet = false;
    bool verbose = false;
    std::vector<DeviceSelector> devices;  // --device: at most one, not `all`
};

struct DevicesOptions {
    double waitSeconds = kDefaultWaitSeconds;  // for the first device to arrive
    bool json = false;
    bool watch = false;             // then every arrival, removal and mode change as it comes
    std::optional<double> seconds;  // -t with --watch; none: until Ctrl+C
    bool quiet = false;
    bool verbose = false;
};

struct Command {
    enum class Kind { Record, Info, Devices, Check, Exit };
    Kind kind = Kind::Exit;
    RecordOptions record;
    InfoOptions info;
    DevicesOptions devices;
    CheckOptions check;
    // Kind::Exit: --help, --version or a usage error, already formatted.
    int exitCode = 0;
    std::string out;  // help and version, for standard output
    std::string err;  // usage errors, for standard error
};

// `args` starts with the program name. Never throws for bad input.
Command parseCommandLine(const std::vector<std::string> &args, const std::string &version);

}  // namespace tsrec
