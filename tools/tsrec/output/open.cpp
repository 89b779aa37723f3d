#include "output/open.h"

#include "output/file.h"
#include "output/segment_pattern.h"
#include "output/segments.h"
#include "output/series_continuation.h"
#include "output/stdout.h"
#include "output/udp.h"
#include "output/udp_target.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace tsrec {

namespace {

// Holds the path by reference and lives for one call of an opener, so an opener must copy what it
// wants to keep.
struct Request {
    const std::string &path;
    bool force;
    std::intptr_t standardOutput;
};

// A kind of output. Only `url` makes a name with "://" one of ours: every
// other URL is refused, whatever its scheme (file:// and stdout:// too).
struct Scheme {
    const char *name;
    const char *url;  // the URL scheme that names it; none for a file and for -
    // The usage error in the name, checked before anything is opened.
    std::string (*problem)(const std::string &path);
    Opening<> (*open)(const Request &request);
};

std::string noProblem(const std::string &) { return {}; }

std::string udpProblem(const std::string &path) {
    std::string error;
    // The parsed target is dropped, as only the error counts here; openUdp() parses the URL again
    // for the target itself.
    return parseUdpUrl(path, error) ? std::string() : "--output: " + error;
}

Opening<> openFile(const Request &request) { return FileOutput::open(request.path, request.force); }

Opening<> openStdout(const Request &request) {
    Opening<> result;
    const std::string how = "; pipe it to a player (tsrec record -o - | ffplay -) or redirect it to a file";
    // The closed case comes first, so the two checks below are never asked about a handle of -1.
    if (request.standardOutput == -1) {
        result.error = "standard output is closed" + how;
    } else if (const std::string problem = StdoutOutput::unusable(request.standardOutput); !problem.empty()) {
        result.error = problem + how;
    } else if (StdoutOutput::isTerminal(request.standardOutput)) {
        result.error =
            "standard output is a terminal, which would show the stream as noise; pipe it to a player "
            "(tsrec record -o - | ffplay -) or redirect it to a file";
    } else {
        result.output = std::make_unique<StdoutOutput>(request.standardOutput);
    }
    return result;
}

Opening<> openUdp(const Request &request) {
    std::string error;
    const std::optional<UdpTarget> target = parseUdpUrl(request.path, error);
    if (!target) {
        Opening<> result;
        result.error = error;
        return result;
    }
    return UdpOutput::open(*target);
}

// Both the name of the file row and what schemeOf() assumes for a path without "://"; isFile()
// tests for it as well.
constexpr char kFile[] = "file";
constexpr char kStandardOutput[] = "-";
constexpr char kUrl[] = "url";

// A URL of a kind tsrec does not send to (srt://, http://): a usage error
// rather than a file of that name.
std::string urlProblem(const std::string &path) {
    return "--output: tsrec does not send to " + path.substr(0, path.find("://") + 3) +
           " addresses; it writes a file, - (standard output), udp://HOST:PORT, rtp://HOST:PORT or NAME.m3u8 (HLS)";
}

Opening<> refuseUrl(const Request &request) {
    Opening<> result;
    // Cuts the ten characters of "--output: ", as this is an error of opening and not of usage.
    // The number must change along with the prefix in urlProblem().
    result.error = urlProblem(request.path).substr(10);
    return result;
}

const Scheme kSchemes[] = {
    {kFile, nullptr, noProblem, openFile},  {"stdout", nullptr, noProblem, openStdout},
    {"udp", "udp", udpProblem, openUdp},    {"rtp", "rtp", udpProblem, openUdp},
    {kUrl, nullptr, urlProblem, refuseUrl},
};
const Scheme &kFileScheme = kSchemes[0];
const Scheme &kStdoutScheme = kSchemes[1];
const Scheme &kRefusedUrl = kSchemes[4];

// The kind a name gives: standard output for `-`; for a URL (a scheme's
// letters before "://": a letter, then letters, digits, + - .) the kind of
// that scheme, in any case, or a refusal; else a file (C:\, a:b.ts).
const Scheme &schemeOf(const std::string &path) {
    if (path == kStandardOutput) return kStdoutScheme;
    const std::size_t separator = path.find("://");
    if (separator == std::string::npos || separator == 0) return kFileScheme;
    std::string name = path.substr(0, separator);
    for (char &c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const auto schemeLetter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    if (name[0] < 'a' || name[0] > 'z' || !std::all_of(name.begin(), name.end(), schemeLetter)) return kFileScheme;
    for (const Scheme &scheme : kSchemes) {
        if (scheme.url != nullptr && name == scheme.url) return scheme;
    }
    return kRefusedUrl;
}

bool isFile(const Scheme &scheme) { return std::strcmp(scheme.name, kFile) == 0; }

// Windows keeps the names of its devices, with any extension and in any
// case, in every folder: NUL.ts is the null device, con.m3u8 the console.
// Such a name with an extension is refused, as Explorer refuses it; a bare
// device name (-o NUL) is written in place, as a device.
std::string reservedName(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = base.find('.');
    if (dot == std::string::npos) return {};
    std::string stem = base.substr(0, dot);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char &c : stem) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    struct Device {
        const char *name;
        bool numbered;  // COM1-COM9, LPT1-LPT9, and with the superscripts ¹ ² ³
        const char *what;
    };
    static const Device kDevices[] = {
        {"CON", false, "the console"},  {"CONIN$", false, "the console"},  {"CONOUT$", false, "the console"},
        {"PRN", false, "the printer"},  {"AUX", false, "the serial port"}, {"NUL", false, "the null device"},
        {"COM", true, "a serial port"}, {"LPT", true, "a printer port"},
    };
    for (const Device &device : kDevices) {
        const std::size_t n = std::strlen(device.name);
        if (stem.compare(0, n, device.name) != 0) continue;
        const std::string rest = stem.substr(n);
        const bool port = (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') || rest == "\xc2\xb9" ||
                          rest == "\xc2\xb2" || rest == "\xc2\xb3";
        if (device.numbered ? !port : !rest.empty()) continue;
        std::string text = base;
        text += " cannot be a file on Windows: " + stem + ", with any extension, names " + device.what +
                "; choose another name";
        return text;
    }
    return {};
}

}  // namespace

std::string outputProblem(const std::string &path, std::optional<double> segmentSeconds) {
    const Scheme &scheme = schemeOf(path);
    if (isFile(scheme)) {
        if (const std::string problem = reservedName(path); !problem.empty()) return "--output: " + problem;
    }
    if (isFile(scheme) && HlsPlaylist::isPlaylist(path)) {
        if (const std::string problem = HlsPlaylist::nameProblem(path); !problem.empty()) return "--output: " + problem;
        std::string error;
        if (!SegmentPattern::parse(HlsPlaylist::segmentPattern(path), error)) return "--output: " + error;
        return {};
    }
    if (!segmentSeconds) return scheme.problem(path);
    if (!isFile(scheme)) return "--segment writes files: give -o a file name with a counter, e.g. rec-%03d.ts";
    std::string error;
    const std::optional<SegmentPattern> pattern = SegmentPattern::parse(path, error);
    if (!pattern) return "--output: " + error;
    // A counter right after a device's letters (COM%d.ts) reaches one of
    // them within the first ten files.
    for (unsigned long long index = 0; index < 10; ++index) {
        if (const std::string problem = reservedName(pattern->name(index)); !problem.empty())
            return "--output: " + pattern->name(index) + ", a file of the series, " +
                   problem.substr(problem.find("cannot"));
    }
    return {};
}

std::string containerWarning(const std::string &path) {
    if (!isFile(schemeOf(path))) return {};
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return {};
    std::string extension = path.substr(dot + 1);
    for (char &c : extension) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // What ffmpeg picks a container other than MPEG-TS by.
    static const char *const kOthers[] = {"mp4", "m4v", "mov", "mkv", "webm", "avi", "flv"};
    if (std::none_of(std::begin(kOthers), std::end(kOthers), [&](const char *other) { return extension == other; }))
        return {};
    const std::string what = "warning: " + path +
                             " gets an MPEG-2 transport stream all the same: tsrec writes no "
                             "other container. ";
    // A segment pattern: its files are segments of one stream.
    if (path.find('%') != std::string::npos) return what + "Name the segments .ts (rec-%03d.ts)";
    return what + "For a ." + extension +
           " file, let ffmpeg put the stream in it as it comes: tsrec record -o - ... | "
           "ffmpeg -i - -c copy " +
           path;
}

Opening<> openProgress(const std::string &path, std::intptr_t standardOutput) {
    Opening<> result;
    if (path == kStandardOutput) {
        if (standardOutput == -1) {
            result.error = "--progress -: standard output is closed; give --progress a file";
        } else {
            result.output = std::make_unique<StdoutOutput>(standardOutput);
        }
        return result;
    }
    Opening<FileOutput> file = FileOutput::open(path, true);
    if (!file.output) {
        result.error = "--progress: " + file.error;
        return result;
    }
    result.output = std::move(file.output);
    return result;
}

Opening<> openOutput(const std::string &path, std::optional<double> segmentSeconds, bool force,
                     std::optional<double> recordingSeconds, std::intptr_t standardOutput,
                     const SeriesOptions &series) {
    const bool playlist = isFile(schemeOf(path)) && HlsPlaylist::isPlaylist(path);
    if (!playlist && !segmentSeconds) return schemeOf(path).open({path, force, standardOutput});
    Opening<> result;
    const std::optional<SegmentPattern> pattern =
        SegmentPattern::parse(playlist ? HlsPlaylist::segmentPattern(path) : path, result.error);
    if (!pattern) return result;
    std::unique_ptr<HlsPlaylist> list = playlist ? std::make_unique<HlsPlaylist>(path, series.hls) : nullptr;
    SeriesStart start;
    start.first = series.start;
    if (series.continuing) {
        std::optional<Continuation> continuation =
            continueSeries(*pattern, playlist ? &path : nullptr, series.start, result.error);
        if (!continuation) return result;
        start.first = continuation->next;
        start.continuing = true;
        start.carried = std::move(continuation->carried);
        if (list && continuation->playlist) list->resume(std::move(*continuation->playlist));
        result.notes = std::move(continuation->notes);
    }
    Opening<SegmentedOutput> opening =
        SegmentedOutput::open(*pattern, segmentSeconds.value_or(kDefaultHlsSegmentSeconds), force, recordingSeconds,
                              series.wrap, std::move(list), std::move(start), series.atClock);
    opening.notes.insert(opening.notes.begin(), result.notes.begin(), result.notes.end());
    return opening;
}

}  // namespace tsrec
