#include "cli.h"

#include <CLI/CLI.hpp>

#include <map>
#include <sstream>
#include <string>

namespace tsrec {

namespace {

constexpr int kUsageError = 2;

// "8M" and "192k" as well as plain numbers.
CLI::Validator bitrateUnits() {
    CLI::Validator units = CLI::AsNumberWithUnit(std::map<std::string, std::int64_t>{{"k", 1000}, {"M", 1000000}},
                                                 CLI::AsNumberWithUnit::CASE_SENSITIVE);
    units.description("");
    return units;
}

// A check on the value as parsed, with a message a person can act on.
template <typename T, typename Accept>
CLI::Validator valueCheck(Accept accept, const std::string &expected) {
    return CLI::Validator(
        [accept, expected](std::string &input) -> std::string {
            T value{};
            if (!CLI::detail::lexical_cast(input, value) || !accept(value)) return input + " is not " + expected;
            return {};
        },
        "");
}

// "on" or "off", handed on as the 1 or 0 a bool parses from.
CLI::Validator onOffValue() {
    return CLI::Validator(
        [](std::string &input) -> std::string {
            if (input == "on" || input == "off") {
                input = input == "on" ? "1" : "0";
                return {};
            }
            return input + " is not on or off";
        },
        "");
}

void addWait(CLI::App &command, double &wait) {
    command.add_option("--wait", wait, "Seconds to wait for the encoder device (default 5)")
        ->type_name("SECONDS")
        ->check(valueCheck<double>([](double v) { return v >= 0; }, "a number of seconds, 0 or more"));
}

// -q and -v contradict each other, so at most one is taken.
void addVerbosity(CLI::App &command, bool &quiet, bool &verbose) {
    CLI::Option *quietFlag = command.add_flag("-q,--quiet", quiet, "Print nothing but errors");
    command.add_flag("-v,--verbose", verbose, "Also show the library's console lines (on standard error)")
        ->excludes(quietFlag);
}

}  // namespace

Command parseCommandLine(const std::vector<std::string> &args, const std::string &version) {
    CLI::App app("Records an H.264 streaming encoder to an MPEG-2 transport stream file.", "tsrec");
    app.set_version_flag("--version", version);
    app.require_subcommand(1, 1);
    app.footer(
        "Examples:\n  tsrec record -o capture.ts -t 10\n  tsrec record -o capture.ts --fps 50 --bitrate 8M\n"
        "  tsrec info");

    Command command;
    RecordOptions &record = command.record;

    double seconds = 0;
    std::int64_t videoBitrate = 0, audioBitrate = 0;
    int fps = 0;
    bool bFrames = false, cabac = false;

    CLI::App *recordCommand = app.add_subcommand("record", "Record the encoder's stream to a file");
    recordCommand->add_option("-o,--output", record.output, "The .ts file to write")->required()->type_name("FILE");
    CLI::Option *secondsOption =
        recordCommand->add_option("-t,--time", seconds, "Seconds to record (default: until Ctrl+C)")
            ->type_name("SECONDS")
            ->check(valueCheck<double>([](double v) { return v > 0; }, "a number of seconds above 0"));
    addWait(*recordCommand, record.waitSeconds);
    const CLI::Validator positiveBitrate =
        valueCheck<std::int64_t>([](std::int64_t v) { return v > 0; }, "a bitrate above 0 (e.g. 8M or 192k)");
    CLI::Option *bitrateOption = recordCommand->add_option("--bitrate", videoBitrate, "Video bitrate in bit/s, e.g. 8M")
                                     ->type_name("BPS")
                                     ->transform(bitrateUnits())
                                     ->check(positiveBitrate);
    CLI::Option *fpsOption =
        recordCommand->add_option("--fps", fps, "Frame rate")
            ->type_name("24|25|30|50|60")
            ->check(valueCheck<int>([](int v) { return v == 24 || v == 25 || v == 30 || v == 50 || v == 60; },
                                    "one of 24, 25, 30, 50, 60"));
    CLI::Option *bFramesOption =
        recordCommand->add_option("--bframes", bFrames, "B-frames")->type_name("on|off")->transform(onOffValue());
    CLI::Option *cabacOption = recordCommand->add_option("--cabac", cabac, "CABAC entropy coding (off: CAVLC)")
                                   ->type_name("on|off")
                                   ->transform(onOffValue());
    CLI::Option *audioOption =
        recordCommand->add_option("--audio-bitrate", audioBitrate, "Audio bitrate in bit/s, e.g. 192k")
            ->type_name("BPS")
            ->transform(bitrateUnits())
            ->check(positiveBitrate);
    recordCommand->add_flag("-f,--force", record.force, "Replace FILE if it exists");
    addVerbosity(*recordCommand, record.quiet, record.verbose);
    recordCommand->footer(
        "Settings not given stay as the device has them. Ctrl+C stops the recording; a second Ctrl+C "
        "aborts.");

    CLI::App *infoCommand = app.add_subcommand("info", "Print the encoder's report and current settings");
    addWait(*infoCommand, command.info.waitSeconds);
    addVerbosity(*infoCommand, command.info.quiet, command.info.verbose);

    std::vector<const char *> argv;
    argv.reserve(args.size());
    for (const std::string &arg : args) argv.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError &error) {
        std::ostringstream out, err;
        const int code = app.exit(error, out, err);
        command.kind = Command::Kind::Exit;
        // --help and --version succeed; everything else is a usage error.
        command.exitCode = code == 0 ? 0 : kUsageError;
        command.out = out.str();
        command.err = err.str();
        return command;
    }

    if (recordCommand->parsed()) {
        command.kind = Command::Kind::Record;
        if (secondsOption->count() > 0) record.seconds = seconds;
        if (bitrateOption->count() > 0) record.settings.videoBitrate = videoBitrate;
        if (fpsOption->count() > 0) record.settings.fps = fps;
        if (bFramesOption->count() > 0) record.settings.bFrames = bFrames;
        if (cabacOption->count() > 0) record.settings.cabac = cabac;
        if (audioOption->count() > 0) record.settings.audioBitrate = audioBitrate;
    } else {
        command.kind = Command::Kind::Info;
    }
    return command;
}

}  // namespace tsrec
