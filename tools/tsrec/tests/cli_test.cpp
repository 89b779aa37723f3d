#include "cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tsrec {
namespace {

std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> args{"tsrec"};
    std::istringstream in(line);
    for (std::string word; in >> word;) args.push_back(word);
    return args;
}

Command parse(const std::string &line) { return parseCommandLine(words(line), "tsrec 9.8.7"); }

TEST(CommandLine, RecordTakesDefaultsForWhatIsNotGiven) {
    const Command command = parse("record -o capture.ts");
    ASSERT_EQ(command.kind, Command::Kind::Record);
    EXPECT_EQ(command.record.output, "capture.ts");
    EXPECT_FALSE(command.record.seconds.has_value());
    EXPECT_DOUBLE_EQ(command.record.waitSeconds, 5.0);
    EXPECT_FALSE(command.record.force);
    EXPECT_TRUE(command.record.settings.empty());
}

TEST(CommandLine, RecordReadsEveryOption) {
    const Command command = parse(
        "record --output a.ts -t 2.5 --wait 0.5 --bitrate 8M --fps 50 --bframes off --cabac on "
        "--audio-bitrate 128k --force");
    ASSERT_EQ(command.kind, Command::Kind::Record);
    const RecordOptions &r = command.record;
    EXPECT_EQ(r.output, "a.ts");
    EXPECT_EQ(r.seconds, 2.5);
    EXPECT_DOUBLE_EQ(r.waitSeconds, 0.5);
    EXPECT_EQ(r.settings.videoBitrate, 8000000);
    EXPECT_EQ(r.settings.fps, 50);
    EXPECT_EQ(r.settings.bFrames, false);
    EXPECT_EQ(r.settings.cabac, true);
    EXPECT_EQ(r.settings.audioBitrate, 128000);
    EXPECT_TRUE(r.force);
}

TEST(CommandLine, BitratesTakePlainNumbersAndUnits) {
    struct Case {
        const char *value;
        std::int64_t bitrate;
    };
    for (const Case &c : {Case{"4500000", 4500000}, Case{"192k", 192000}, Case{"12M", 12000000}}) {
        const Command command = parse(std::string("record -o a.ts --bitrate ") + c.value);
        ASSERT_EQ(command.kind, Command::Kind::Record) << c.value << ": " << command.err;
        EXPECT_EQ(command.record.settings.videoBitrate, c.bitrate) << c.value;
    }
}

TEST(CommandLine, InfoTakesOnlyWait) {
    const Command command = parse("info --wait 0");
    ASSERT_EQ(command.kind, Command::Kind::Info);
    EXPECT_DOUBLE_EQ(command.info.waitSeconds, 0.0);
    EXPECT_EQ(parse("info -o a.ts").exitCode, 2);
}

TEST(CommandLine, QuietAndVerboseAreReadForBothCommandsButNotTogether) {
    struct Case {
        const char *flags;
        bool quiet, verbose;
    };
    for (const Case &c : {Case{"", false, false}, Case{"-q", true, false}, Case{"--quiet", true, false},
                          Case{"-v", false, true}, Case{"--verbose", false, true}}) {
        const Command record = parse(std::string("record -o a.ts ") + c.flags);
        ASSERT_EQ(record.kind, Command::Kind::Record) << c.flags << ": " << record.err;
        EXPECT_EQ(record.record.quiet, c.quiet) << c.flags;
        EXPECT_EQ(record.record.verbose, c.verbose) << c.flags;
        const Command info = parse(std::string("info ") + c.flags);
        ASSERT_EQ(info.kind, Command::Kind::Info) << c.flags << ": " << info.err;
        EXPECT_EQ(info.info.quiet, c.quiet) << c.flags;
        EXPECT_EQ(info.info.verbose, c.verbose) << c.flags;
    }
    for (const char *line : {"record -o a.ts -q -v", "info --verbose --quiet"}) {
        const Command command = parse(line);
        EXPECT_EQ(command.exitCode, 2) << line;
        EXPECT_NE(command.err.find("--quiet"), std::string::npos) << line << ":\n" << command.err;
    }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputAndSucceed) {
    struct Case {
        const char *line;
        const char *expected;
    };
    for (const Case &c : {Case{"--version", "tsrec 9.8.7"}, Case{"--help", "record"}, Case{"--help", "info"},
                          Case{"record --help", "--audio-bitrate"}, Case{"info --help", "--wait"}}) {
        const Command command = parse(c.line);
        EXPECT_EQ(command.kind, Command::Kind::Exit) << c.line;
        EXPECT_EQ(command.exitCode, 0) << c.line;
        EXPECT_NE(command.out.find(c.expected), std::string::npos) << c.line << ":\n" << command.out;
        EXPECT_EQ(command.err, "") << c.line;
    }
}

TEST(CommandLine, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
    struct Case {
        const char *line;
        const char *mentioned;  // part of the message on standard error
    };
    const Case cases[] = {
        {"", "subcommand"},
        {"play", "subcommand"},
        {"record", "--output"},
        {"record -o", "--output"},
        {"record -o a.ts --fps 29", "--fps"},
        {"record -o a.ts --bframes maybe", "--bframes"},
        {"record -o a.ts --cabac 2", "--cabac"},
        {"record -o a.ts -t 0", "--time"},
        {"record -o a.ts -t -3", "--time"},
        {"record -o a.ts -t soon", "--time"},
        {"record -o a.ts --wait -1", "--wait"},
        {"record -o a.ts --bitrate 0", "--bitrate"},
        {"record -o a.ts --bitrate 5G", "--bitrate"},
        {"record -o a.ts --bitrate fast", "--bitrate"},
        {"record -o a.ts --audio-bitrate -192000", "--audio-bitrate"},
        {"record -o a.ts --colour red", "--colour"},
        {"record -o a.ts extra", "extra"},
    };
    for (const Case &c : cases) {
        const Command command = parse(c.line);
        EXPECT_EQ(command.kind, Command::Kind::Exit) << c.line;
        EXPECT_EQ(command.exitCode, 2) << c.line;
        EXPECT_NE(command.err.find(c.mentioned), std::string::npos) << c.line << ":\n" << command.err;
        EXPECT_EQ(command.out, "") << c.line;
    }
}

}  // namespace
}  // namespace tsrec
