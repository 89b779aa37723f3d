#include "output/open.h"

#include "output/file.h"
#include "output/segment_pattern.h"
#include "output/segments.h"
#include "output/stdout.h"
#include "output/udp.h"
#include "output/udp_target.h"

namespace tsrec {

namespace {

constexpr char kStandardOutput[] = "-";

}  // namespace

std::string outputProblem(const RecordOptions &options) {
    std::string error;
    if (options.segmentSeconds) {
        if (options.output == kStandardOutput || isUdpUrl(options.output))
            return "--segment writes files: give -o a file name with a counter, e.g. rec-%03d.ts";
        if (!SegmentPattern::parse(options.output, error)) return "--output: " + error;
    } else if (isUdpUrl(options.output) && !parseUdpUrl(options.output, error)) {
        return "--output: " + error;
    }
    return {};
}

OutputOpening openOutput(const RecordOptions &options, std::intptr_t standardOutput) {
    OutputOpening result;
    std::string error;
    if (options.segmentSeconds) {
        const std::optional<SegmentPattern> pattern = SegmentPattern::parse(options.output, error);
        if (!pattern) {
            result.error = error;
            return result;
        }
        SegmentedOutput::Opening opening =
            SegmentedOutput::open(*pattern, *options.segmentSeconds, options.force, options.seconds);
        result.output = std::move(opening.output);
        result.error = opening.error;
        return result;
    }
    if (options.output == kStandardOutput) {
        if (standardOutput == -1) {
            result.error =
                "standard output cannot carry the stream here: the library's console lines could not be kept off "
                "it; record to a file instead";
        } else if (StreamOutput::isTerminal(standardOutput)) {
            result.error =
                "standard output is a terminal, which would show the stream as noise; pipe it to a player "
                "(tsrec record -o - | ffplay -) or redirect it to a file";
        } else {
            result.output = std::make_unique<StreamOutput>(standardOutput);
        }
        return result;
    }
    if (isUdpUrl(options.output)) {
        const std::optional<UdpTarget> target = parseUdpUrl(options.output, error);
        if (!target) {
            result.error = error;
            return result;
        }
        UdpOutput::Opening opening = UdpOutput::open(*target);
        result.output = std::move(opening.output);
        result.error = opening.error;
        return result;
    }
    OutputFile::Opening opening = OutputFile::open(options.output, options.force);
    if (opening.status != OutputFile::Status::Opened)
        result.error = opening.message(options.output);
    else
        result.output = std::move(opening.file);
    return result;
}

}  // namespace tsrec
