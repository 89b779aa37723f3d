/*
 * Reads each recording in pieces through a StreamAnalyzer and turns the resulting StreamReport
 * into a text table or a JSON object. checkFiles takes the files one at a time: analyze gives
 * either a report or a problem text, that outcome feeds the exit status, and then printTable or
 * writeJson shows it. Tables go to the stream as they are made, while JSON gathers in one writer
 * and is written after the last file. Error counts are cumulative by priority, so both renderers
 * subtract priority 1 from the total to show priority 2 alone.
 */
#include "check.h"

#include "console/format.h"
#include "json_writer.h"
#include "stream_analysis.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <system_error>

namespace tsrec {

namespace {

constexpr std::size_t kReadPiece = 1 << 20;

// Holds either a report or a problem, not both: analyze leaves report empty on each failure, and
// callers test report to tell the two apart.
struct FileResult {
    std::string file;
    std::optional<StreamReport> report;
    std::string problem;  // why it could not be read
};

FileResult analyze(const std::string &file) {
    namespace fs = std::filesystem;
    FileResult result{file, std::nullopt, {}};
    std::error_code error;
    // The names arrive as UTF-8, which a path made from a plain std::string would read in the
    // platform's own narrow encoding on Windows.
    const fs::path path = fs::u8path(file);
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) {
        result.problem = "no such file";
        return result;
    }
    // Tested before opening, because some platforms open a folder as a stream and fail only on the
    // first read.
    if (fs::is_directory(status)) {
        result.problem = "it is a folder; name the recording's file";
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.problem = "it cannot be opened for reading";
        return result;
    }
    StreamAnalyzer analyzer;
    std::vector<char> buffer(kReadPiece);
    // The last read usually comes up short and sets the fail bit, yet its bytes still count, so
    // gcount() decides what is fed. A file of 2.5 MiB arrives as 1, 1 and 0.5 MiB; one of exactly
    // 1 MiB needs a second read that yields nothing.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
            analyzer.feed(reinterpret_cast<const std::uint8_t *>(buffer.data()), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets only the eof and fail bits; bad() means a real read error, and the
    // partial analysis is then dropped rather than reported as the whole file.
    if (in.bad()) {
        result.problem = "reading it failed partway";
        return result;
    }
    result.report = analyzer.finish();
    return result;
}

std::string fixed(double value, int decimals) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string plural(std::uint64_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char *formatName(StreamReport::Format format) {
    switch (format) {
        case StreamReport::Format::Ts: return "ts";
        case StreamReport::Format::M2ts: return "m2ts";
        case StreamReport::Format::Unknown: break;
    }
    return "unknown";
}

std::string occurrenceText(const Occurrence &occurrence) {
    std::string text = "byte " + std::to_string(occurrence.offset);
    if (occurrence.seconds) text += " (" + fixed(*occurrence.seconds, 3) + " s)";
    return text + ": " + occurrence.detail;
}

// Needs result.report to be set, as it is dereferenced unchecked; checkFiles calls this only then.
void printTable(const FileResult &result, std::ostream &out) {
    const StreamReport &report = *result.report;
    out << result.file << "\n";
    const auto row = [&out](const char *label, const std::string &text) {
        char head[16];
        std::snprintf(head, sizeof head, "  %-12s", label);
        out << head << text << "\n";
    };
    if (report.format == StreamReport::Format::Unknown) {
        row("format", report.bytes == 0 ? "empty file"
                                        : "not a transport stream: no sync byte every 188 (or 192) bytes in its "
                                          "first 64 KiB");
        row("result", "not checked");
        return;
    }
    row("format", std::string(report.format == StreamReport::Format::M2ts ? "M2TS, 192-byte packets"
                                                                          : "transport stream, 188-byte packets") +
                      ": " + formatBytes(report.bytes) + ", " + plural(report.packets, "packet", "packets"));
    if (report.seconds && report.bitrate)
        row("duration", fixed(*report.seconds, 2) + " s at " + fixed(*report.bitrate / 1e6, 2) + " Mbit/s");
    else
        row("duration", "unknown: fewer than two PCRs");
    if (!report.videoPid) {
        row("keyframes", "no video stream listed by a PMT");
    } else if (report.keyframeInterval && report.longestKeyframeInterval) {
        row("keyframes", std::to_string(report.keyframes) + ", every " + fixed(*report.keyframeInterval, 2) +
                             " s (longest " + fixed(*report.longestKeyframeInterval, 2) + " s)");
    } else {
        row("keyframes", std::to_string(report.keyframes));
    }
    const auto yesNo = [](bool flag) { return flag ? "yes" : "no"; };
    if (report.startsWithPat && report.startsWithPmt && report.startsWithKeyframe)
        row("starts with", "PAT, PMT, keyframe");
    else
        row("starts with", std::string("PAT ") + yesNo(report.startsWithPat) + ", PMT " + yesNo(report.startsWithPmt) +
                               ", keyframe " + yesNo(report.startsWithKeyframe) +
                               " (a player starts cleanly only at all three)");
    for (int priority = 1; priority <= 2; ++priority) {
        // errors(2) includes priority 1, so that part is taken off: totals of 3 and 5 show as 3
        // errors of priority 1 and 2 of priority 2.
        const std::uint64_t count = report.errors(priority) - (priority == 2 ? report.errors(1) : 0);
        row(priority == 1 ? "priority 1" : "priority 2", count == 0 ? "none" : plural(count, "error", "errors"));
        for (std::size_t i = 0; i < kFindingCount; ++i) {
            const auto finding = static_cast<Finding>(i);
            const FindingTally &tally = report.findings[i];
            if (findingPriority(finding) != priority || tally.count == 0) continue;
            // A name of up to 34 characters takes 4 + 34 + 1 + 20 + 2 = 61 characters even with
            // the longest 64-bit count; snprintf cuts whatever would not fit.
            char head[64];
            std::snprintf(head, sizeof head, "    %-34s %8llu  ", findingName(finding),
                          static_cast<unsigned long long>(tally.count));
            // As wide as the head, so later occurrences line up under the first.
            const std::string indent(std::string(head).size(), ' ');
            for (std::size_t k = 0; k < tally.first.size(); ++k)
                out << (k == 0 ? head : indent) << occurrenceText(tally.first[k]) << "\n";
            // A tally may keep fewer occurrences than it counts: 12 counted with 5 kept ends in
            // "(7 more)".
            if (tally.count > tally.first.size())
                out << indent << "(" << tally.count - tally.first.size() << " more)\n";
        }
    }
    // Counts both priorities whatever failOn says, so a file can show errors here and still leave
    // the exit status at 0.
    const std::uint64_t first = report.errors(1), second = report.errors(2) - first;
    row("result", first + second == 0 ? "clean"
                                      : plural(first, "error", "errors") + " of priority 1, " + std::to_string(second) +
                                            " of priority 2");
}

// Adds one object to the array checkFiles has opened. Its shape depends on the outcome: an
// unreadable file has only file and error, an unrecognised one stops after format and bytes.
void writeJson(const FileResult &result, JsonWriter &json) {
    json.beginObject().key("file").value(result.file);
    if (!result.report) {
        json.key("error").value(result.problem).endObject();
        return;
    }
    const StreamReport &report = *result.report;
    json.key("format").value(formatName(report.format)).key("bytes").value(report.bytes);
    if (report.format == StreamReport::Format::Unknown) {
        json.endObject();
        return;
    }
    json.key("packets")
        .value(report.packets)
        .key("seconds")
        .value(report.seconds)
        .key("bitrate")
        .value(report.bitrate)
        .key("video_pid")
        .value(report.videoPid ? std::optional<std::uint64_t>(*report.videoPid) : std::nullopt)
        .key("keyframes")
        .value(report.keyframes)
        .key("keyframe_interval")
        .value(report.keyframeInterval)
        .key("longest_keyframe_interval")
        .value(report.longestKeyframeInterval)
        .key("starts_with")
        .beginObject()
        .key("pat")
        .value(report.startsWithPat)
        .key("pmt")
        .value(report.startsWithPmt)
        .key("keyframe")
        .value(report.startsWithKeyframe)
        .endObject()
        .key("errors")
        .beginObject()
        .key("priority_1")
        .value(report.errors(1))
        .key("priority_2")
        .value(report.errors(2) - report.errors(1))
        .endObject()
        .key("findings")
        .beginArray();
    // Findings that did not occur are left out, so an empty array means none were counted.
    for (std::size_t i = 0; i < kFindingCount; ++i) {
        const FindingTally &tally = report.findings[i];
        if (tally.count == 0) continue;
        const auto finding = static_cast<Finding>(i);
        json.beginObject()
            .key("name")
            .value(findingName(finding))
            .key("priority")
            .value(findingPriority(finding))
            .key("count")
            .value(tally.count)
            .key("first")
            .beginArray();
        for (const Occurrence &occurrence : tally.first)
            json.beginObject()
                .key("offset")
                .value(occurrence.offset)
                .key("seconds")
                .value(occurrence.seconds)
                .key("detail")
                .value(occurrence.detail)
                .endObject();
        json.endArray().endObject();
    }
    json.endArray().endObject();
}

}  // namespace

int checkFiles(const CheckOptions &options, std::ostream &out, std::ostream &err) {
    int status = 0;
    JsonWriter json;
    json.beginArray();
    bool firstTable = true;
    for (const std::string &file : options.files) {
        const FileResult result = analyze(file);
        // Said even when quiet or json is set, so an unreadable file does not pass in silence.
        if (!result.report) {
            err << "tsrec: cannot check " << file << ": " << result.problem << "\n" << std::flush;
            status = 1;
        } else if (result.report->format == StreamReport::Format::Unknown ||
                   result.report->errors(options.failOn) > 0) {
            status = 1;
        }
        // Skipped only after the status is settled, which quiet must not change.
        if (options.quiet) continue;
        if (options.json) {
            writeJson(result, json);
        } else if (result.report) {
            // The blank line goes between tables only; a file without a table does not count.
            if (!firstTable) out << "\n";
            firstTable = false;
            printTable(result, out);
        }
    }
    json.endArray();
    if (options.json && !options.quiet) out << json.text() << "\n";
    out << std::flush;
    return status;
}

}  // namespace tsrec
