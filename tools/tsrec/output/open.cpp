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
#include <memory>

namespace tsrec {

namespace {

struct Request {
    const std::string &path;
    bool force;
    std::intptr_t standardOutput;
};

struct Scheme {
    const char *name;
    // The usage error in the name, checked before anything is opened.
    std::string (*problem)(const std::string &path);
    Opening<> (*open)(const Request &request);
};

std::string noProblem(const std::string &) { return {}; }

std::string udpProblem(const std::string &path) {
    std::string error;
    return parseUdpUrl(path, error) ? std::string() : "--output: " + error;
}

Opening<> openFile(const Request &request) { return FileOutput::open(request.path, request.force); }

Opening<> openStdout(const Request &request) {
    Opening<> result;
    const std::string how = "; pipe it to a player (tsrec record -o - | ffplay -) or redirect it to a file";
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

constexpr char kFile[] = "file";
constexpr char kStandardOutput[] = "-";
constexpr char kUrl[] = "url";

// A URL of a kind tsrec does not send to (rtp://, srt://, http://): a usage
// error rather than a file of that name.
std::string urlProblem(const std::string &path) {
    return "--output: tsrec does not send to " + path.substr(0, path.find("://") + 3) +
           " addresses; it writes a file, - (standard output) or udp://HOST:PORT";
}

Opening<> refuseUrl(const Request &request) {
    Opening<> result;
    result.error = urlProblem(request.path).substr(10);
    return result;
}

const Scheme kSchemes[] = {
    {kFile, noProblem, openFile},
    {"stdout", noProblem, openStdout},
    {"udp", udpProblem, openUdp},
    {kUrl, urlProblem, refuseUrl},
};

// The scheme of a name: "stdout" for `-`, the letters before "://" (in any
// case) when they name one of ours, a URL tsrec refuses when they are a
// scheme's letters (a letter, then letters, digits, + - .), else a file.
const Scheme &schemeOf(const std::string &path) {
    const std::size_t separator = path.find("://");
    std::string name = path == kStandardOutput          ? std::string("stdout")
                       : separator == std::string::npos ? std::string(kFile)
                                                        : path.substr(0, separator);
    for (char &c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    for (const Scheme &scheme : kSchemes) {
        if (name == scheme.name) return scheme;
    }
    const auto schemeLetter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    };
    if (separator != std::string::npos && separator > 0 && name[0] >= 'a' && name[0] <= 'z' &&
        std::all_of(name.begin(), name.end(), schemeLetter))
        return kSchemes[3];
    return kSchemes[0];
}

bool isFile(const Scheme &scheme) { return std::strcmp(scheme.name, kFile) == 0; }

}  // namespace

std::string outputProblem(const std::string &path, std::optional<double> segmentSeconds) {
    const Scheme &scheme = schemeOf(path);
    if (isFile(scheme) && HlsPlaylist::isPlaylist(path)) {
        if (const std::string problem = HlsPlaylist::nameProblem(path); !problem.empty()) return "--output: " + problem;
        std::string error;
        if (!SegmentPattern::parse(HlsPlaylist::segmentPattern(path), error)) return "--output: " + error;
        return {};
    }
    if (!segmentSeconds) return scheme.problem(path);
    if (!isFile(scheme)) return "--segment writes files: give -o a file name with a counter, e.g. rec-%03d.ts";
    std::string error;
    if (!SegmentPattern::parse(path, error)) return "--output: " + error;
    return {};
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
    opening.notes = std::move(result.notes);
    return opening;
}

}  // namespace tsrec
