/*
 * Checks how tsrec's arguments become a Command, by passing argument lists to parseCommandLine and
 * comparing what comes back. The helper parse splits a plain line at blanks, while parseArgs takes
 * a ready list for arguments that are empty or hold a blank. An accepted line yields a kind naming
 * the command and an options member to go with it; a refused one, like help and version, yields
 * kind Exit with an exit code and the text meant for standard output or standard error. Many cases
 * sit in tables run by one loop, with the typed text added to each check so that a failure names
 * its row. The tests share no state, so they may run in any order.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace tsrec {
namespace {

// The program name goes first because parseCommandLine is given the whole argument vector: "info
// --wait 0" becomes four entries, and an empty line just "tsrec". Splitting is at blanks with no
// quoting, so an empty argument or one with a space inside cannot be written this way.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> args{"tsrec"};
    std::istringstream in(line);
    // Extraction skips runs of blanks and fails at the end of the text, which ends the loop. A
    // trailing blank therefore adds no empty argument, and tables may append an empty string of
    // flags.
    for (std::string word; in >> word;) args.push_back(word);
    return args;
}

// The version text is made up and fixed, so the --version case can look for exactly this string in
// the output.
Command parse(const std::string &line) { return parseCommandLine(words(line), "tsrec 9.8.7"); }

TEST(CommandLine, RecordTakesDefaultsForWhatIsNotGiven) {
    const Command command = parse("record -o capture.ts");
    // A fatal check, since the record options read below mean something only when the line was
    // accepted as a record command.
    ASSERT_EQ(command.kind, Command::Kind::Record);
    EXPECT_EQ(command.record.output, "capture.ts");
    // No limit is told apart from a limit of some value by the optional being empty; a duration of
    // 0 is not available as a marker because -t refuses it.
    EXPECT_FALSE(command.record.seconds.has_value());
    EXPECT_DOUBLE_EQ(command.record.waitSeconds, 5.0);
    EXPECT_FALSE(command.record.force);
    EXPECT_TRUE(command.record.flush);
    EXPECT_TRUE(command.record.settings.empty());
    EXPECT_FALSE(command.record.latencyMs.has_value()) << "the output's own";
}

TEST(CommandLine, RecordReadsEveryOption) {
    // Mixes long and short spellings in one line, with values that differ from the defaults where
    // the test above pins one, so an option that was parsed but not stored would show up.
    const Command command = parse(
        "record --output a.ts -t 2.5 --wait 0.5 --bitrate 8M --fps 50 --bframes off --cabac on "
        "--audio-bitrate 128k --latency 25 --force --no-flush");
    ASSERT_EQ(command.kind, Command::Kind::Record);
    const RecordOptions &r = command.record;
    EXPECT_EQ(r.output, "a.ts");
    // Comparing an optional with a plain number checks two things at once, as an empty optional is
    // unequal to any value.
    EXPECT_EQ(r.seconds, 2.5);
    EXPECT_DOUBLE_EQ(r.waitSeconds, 0.5);
    // The units are decimal: 8M is 8 * 1000000, not 8 * 1048576, and 128k below is 128000.
    EXPECT_EQ(r.settings.videoBitrate, 8000000);
    EXPECT_EQ(r.settings.fps, 50);
    EXPECT_EQ(r.settings.bFrames, false);
    EXPECT_EQ(r.settings.cabac, true);
    EXPECT_EQ(r.settings.audioBitrate, 128000);
    EXPECT_EQ(r.latencyMs, 25);
    EXPECT_TRUE(r.force);
    EXPECT_FALSE(r.flush);
    // The first element is spelled std::pair so that the type of the list can be deduced; the
    // braces after it convert to that type. The values cover both ends of the range, 0 and 60000,
    // and whole numbers in other spellings: 1e3 is 1000, 10.0 is 10, and 007 is a decimal 7.
    for (const auto &[text, ms] : {std::pair{"0", 0}, {"60000", 60000}, {"1e3", 1000}, {"10.0", 10}, {"007", 7}}) {
        const Command latency = parse(std::string("record -o - --latency ") + text);
        ASSERT_EQ(latency.kind, Command::Kind::Record) << text << ": " << latency.err;
        EXPECT_EQ(latency.record.latencyMs, ms) << text;
    }
}

// Numbers are read the way people write them, exactly, and never as hex or
// octal; a value outside the range is a usage error naming the range.
TEST(CommandLine, BitratesTakeDecimalsExponentsAndUnits) {
    // The expected value is a 64-bit integer, not a double, so the comparison is exact to the
    // single bit per second.
    struct Case {
        const char *value;
        std::int64_t bitrate;
    };
    // The rows include both ends of the range, 1k and 1G. Scaling must not lose digits: 1.000001M
    // is 1000001, and 12000000e-3 is 12000 although the digits alone suggest far more. 0010k is
    // 10000, because leading zeros do not switch to octal, where 010 would be 8.
    const Case cases[] = {
        {"4500000", 4500000}, {"192k", 192000},  {"192K", 192000},       {"12M", 12000000},
        {"1.5M", 1500000},    {"1e6", 1000000},  {"2.5e6", 2500000},     {"8K", 8000},
        {"1G", 1000000000},   {"0.25M", 250000}, {"1000.000", 1000},     {"0010k", 10000},
        {"1k", 1000},         {"+2M", 2000000},  {"1.000001M", 1000001}, {"12000000e-3", 12000},
    };
    for (const Case &c : cases) {
        const Command command = parse(std::string("record -o a.ts --bitrate ") + c.value);
        // An ASSERT in the loop leaves the whole test at the first refused row, so later rows are
        // not tried; the parser's message is printed to say why.
        ASSERT_EQ(command.kind, Command::Kind::Record) << c.value << ": " << command.err;
        EXPECT_EQ(command.record.settings.videoBitrate, c.bitrate) << c.value;
    }
    // The audio option takes the same spellings: 0.192M is 0.192 * 1000000 = 192000. Its upper
    // limit is lower, 1M instead of 1G, as the table of range errors shows.
    const Command audio = parse("record -o a.ts --audio-bitrate 0.192M");
    ASSERT_EQ(audio.kind, Command::Kind::Record) << audio.err;
    EXPECT_EQ(audio.record.settings.audioBitrate, 192000);
}

TEST(CommandLine, SecondsTakeDecimalsAndExponents) {
    struct Case {
        const char *value;
        double seconds;
    };
    // With colons, the last field is seconds and each field to its left is worth 60 times more:
    // 01:02:03.5 is 3600 + 120 + 3.5 = 3723.5. The first field may exceed 59, so 90:00 is 90 * 60
    // = 5400, whereas 1:60 is refused further down. A bare m means minutes and ms milliseconds.
    // 10000000 is the largest duration taken.
    for (const Case &c :
         {Case{"10", 10}, Case{"2.5", 2.5}, Case{".5", 0.5}, Case{"1e3", 1000}, Case{"10000000", 1e7},
          Case{"0.001", 0.001},
          // As ffmpeg users write durations.
          Case{"90s", 90}, Case{"500ms", 0.5}, Case{"10m", 600}, Case{"1.5h", 5400}, Case{"00:10:00", 600},
          Case{"1:30", 90}, Case{"01:02:03.5", 3723.5}, Case{"90:00", 5400}, Case{"0:00:02", 2}}) {
        // The same text goes to -t and --wait, which holds both options to one way of reading
        // durations.
        const Command command = parse(std::string("record -o a.ts -t ") + c.value + " --wait " + c.value);
        ASSERT_EQ(command.kind, Command::Kind::Record) << c.value << ": " << command.err;
        // A missing duration turns into -1, which equals none of the expected values, so it fails
        // the comparison instead of throwing.
        EXPECT_DOUBLE_EQ(command.record.seconds.value_or(-1), c.seconds) << c.value;
        EXPECT_DOUBLE_EQ(command.record.waitSeconds, c.seconds) << c.value;
    }
    // Zero is allowed for a wait but not for a recording time: --wait starts its range at 0, while
    // -t needs more than 0.
    EXPECT_DOUBLE_EQ(parse("info --wait 0").info.waitSeconds, 0.0);
}

// Separates three kinds of fault that have different messages: text that is not a number of the
// expected form, a number outside the range, and a number inside the range that is not whole where
// it has to be.
TEST(CommandLine, NumbersOutOfRangeOrMisspeltAreUsageErrorsThatSayWhy) {
    struct Case {
        const char *arguments;
        const char *message;  // the whole first line on standard error
    };
    // The range is judged before wholeness: 0.5 is reported as out of range, but 1.0005k, which is
    // 1000.5 bit/s, as not whole. Numbers too large for a double, such as 1e400, still count as
    // out of range and not as misspelt. 2778h is 10000800 seconds, just over the limit. 031 in
    // octal and 0x19 in hex would both be 25, yet neither passes as a frame rate. A value with a
    // leading minus reaches the range check and is not taken for an option.
    const Case cases[] = {
        {"--bitrate 99999999999999999999", "tsrec: --bitrate: 99999999999999999999 is out of range: 1k to 1G bit/s"},
        {"--bitrate 5G", "tsrec: --bitrate: 5G is out of range: 1k to 1G bit/s"},
        {"--bitrate 1e10", "tsrec: --bitrate: 1e10 is out of range: 1k to 1G bit/s"},
        {"--bitrate 999", "tsrec: --bitrate: 999 is out of range: 1k to 1G bit/s"},
        {"--bitrate 0", "tsrec: --bitrate: 0 is out of range: 1k to 1G bit/s"},
        {"--bitrate 0.5", "tsrec: --bitrate: 0.5 is out of range: 1k to 1G bit/s"},
        {"--bitrate 1e400000000000", "tsrec: --bitrate: 1e400000000000 is out of range: 1k to 1G bit/s"},
        {"--bitrate -8M", "tsrec: --bitrate: -8M is out of range: 1k to 1G bit/s"},
        {"--bitrate 1.0005k", "tsrec: --bitrate: 1.0005k is not a whole number of bit/s"},
        {"--bitrate 0x10", "tsrec: --bitrate: 0x10 is not a bitrate; write bit/s as 8000000, 8M, 1.5M or 192k"},
        {"--bitrate 8m", "tsrec: --bitrate: 8m is not a bitrate; write bit/s as 8000000, 8M, 1.5M or 192k"},
        {"--bitrate 8MM", "tsrec: --bitrate: 8MM is not a bitrate; write bit/s as 8000000, 8M, 1.5M or 192k"},
        {"--bitrate 1e", "tsrec: --bitrate: 1e is not a bitrate; write bit/s as 8000000, 8M, 1.5M or 192k"},
        {"--bitrate .", "tsrec: --bitrate: . is not a bitrate; write bit/s as 8000000, 8M, 1.5M or 192k"},
        {"--bitrate inf", "tsrec: --bitrate: inf is not a bitrate; write bit/s as 8000000, 8M, 1.5M or 192k"},
        {"--audio-bitrate 2M", "tsrec: --audio-bitrate: 2M is out of range: 1k to 1M bit/s"},
        {"--audio-bitrate -192000", "tsrec: --audio-bitrate: -192000 is out of range: 1k to 1M bit/s"},
        {"-t 0", "tsrec: --time: 0 is out of range: more than 0, up to 10000000 seconds"},
        {"-t -3", "tsrec: --time: -3 is out of range: more than 0, up to 10000000 seconds"},
        {"-t 1e400", "tsrec: --time: 1e400 is out of range: more than 0, up to 10000000 seconds"},
        {"-t 10000000.5", "tsrec: --time: 10000000.5 is out of range: more than 0, up to 10000000 seconds"},
        {"-t 0x10",
         "tsrec: --time: 0x10 is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or HH:MM:SS"},
        {"-t inf",
         "tsrec: --time: inf is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or HH:MM:SS"},
        {"-t nan",
         "tsrec: --time: nan is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or HH:MM:SS"},
        {"-t 10x",
         "tsrec: --time: 10x is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or HH:MM:SS"},
        {"-t 1:60",
         "tsrec: --time: 1:60 is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or HH:MM:SS"},
        {"-t 1:2:3:4",
         "tsrec: --time: 1:2:3:4 is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or "
         "HH:MM:SS"},
        {"-t 1.5:00",
         "tsrec: --time: 1.5:00 is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or "
         "HH:MM:SS"},
        {"-t :30",
         "tsrec: --time: :30 is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or HH:MM:SS"},
        {"-t 1:-5",
         "tsrec: --time: 1:-5 is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or HH:MM:SS"},
        {"-t ms",
         "tsrec: --time: ms is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or HH:MM:SS"},
        {"-t 0s", "tsrec: --time: 0s is out of range: more than 0, up to 10000000 seconds"},
        {"-t -1m", "tsrec: --time: -1m is out of range: more than 0, up to 10000000 seconds"},
        {"-t 2778h", "tsrec: --time: 2778h is out of range: more than 0, up to 10000000 seconds"},
        {"-t 99999999999999:00:00",
         "tsrec: --time: 99999999999999:00:00 is out of range: more than 0, up to 10000000 seconds"},
        {"--wait -1", "tsrec: --wait: -1 is out of range: 0 to 10000000 seconds"},
        {"--fps 031", "tsrec: --fps: 031 is not one of 24, 25, 30, 50, 60"},
        {"--fps 0x19", "tsrec: --fps: 0x19 is not one of 24, 25, 30, 50, 60"},
        {"--fps 29.97", "tsrec: --fps: 29.97 is not one of 24, 25, 30, 50, 60"},
        {"--latency -1", "tsrec: --latency: -1 is out of range: 0 to 60000 ms"},
        {"--latency 60001", "tsrec: --latency: 60001 is out of range: 0 to 60000 ms"},
        {"--latency 1e400", "tsrec: --latency: 1e400 is out of range: 0 to 60000 ms"},
        {"--latency 2.5", "tsrec: --latency: 2.5 is not a whole number of milliseconds"},
        {"--latency 10ms", "tsrec: --latency: 10ms is not a number of milliseconds, e.g. 10"},
        {"--latency 0x10", "tsrec: --latency: 0x10 is not a number of milliseconds, e.g. 10"},
    };
    for (const Case &c : cases) {
        const Command command = parse(std::string("record -o a.ts ") + c.arguments);
        EXPECT_EQ(command.kind, Command::Kind::Exit) << c.arguments;
        EXPECT_EQ(command.exitCode, 2) << c.arguments;
        // Cuts the message at its first line break and compares it whole, so a change of wording
        // has to be made here too. Without a line break, find gives npos and substr returns the
        // entire text.
        EXPECT_EQ(command.err.substr(0, command.err.find('\n')), c.message) << c.arguments;
    }
    // A frame rate written as a decimal number is still that rate.
    EXPECT_EQ(parse("record -o a.ts --fps 25.0").record.settings.fps, 25);
}

TEST(CommandLine, InfoTakesOnlyWait) {
    const Command command = parse("info --wait 0");
    ASSERT_EQ(command.kind, Command::Kind::Info);
    EXPECT_DOUBLE_EQ(command.info.waitSeconds, 0.0);
    // Options that record accepts are refused here, so info does not quietly ignore a setting that
    // has no effect on it.
    EXPECT_EQ(parse("info -o a.ts").exitCode, 2);
    EXPECT_EQ(parse("info --bitrate 8M").exitCode, 2);
}

TEST(CommandLine, CheckTakesFilesAndItsOwnOptions) {
    const Command plain = parse("check a.ts");
    ASSERT_EQ(plain.kind, Command::Kind::Check);
    EXPECT_EQ(plain.check.files, std::vector<std::string>{"a.ts"});
    EXPECT_FALSE(plain.check.json);
    // The default level is 2; --fail-on 1 is accepted below and 3 is refused.
    EXPECT_EQ(plain.check.failOn, 2);
    const Command all = parse("check a.ts b.ts --json --fail-on 1 -q");
    ASSERT_EQ(all.kind, Command::Kind::Check);
    // The extra parentheses are needed because the preprocessor does not group by braces and would
    // split the macro's arguments at the comma between the file names.
    EXPECT_EQ(all.check.files, (std::vector<std::string>{"a.ts", "b.ts"}));
    EXPECT_TRUE(all.check.json);
    EXPECT_EQ(all.check.failOn, 1);
    EXPECT_TRUE(all.check.quiet);
    // In turn: no file at all, a level outside the accepted ones, and two options that belong to
    // other commands.
    for (const char *line : {"check", "check a.ts --fail-on 3", "check a.ts -o b.ts", "check a.ts --wait 1"}) {
        const Command refused = parse(line);
        EXPECT_EQ(refused.exitCode, 2) << line;
        // The hint names the help of the command itself, not just the general one, so the error
        // leads to the list of options that apply.
        EXPECT_NE(refused.err.find("tsrec check --help"), std::string::npos) << line << ": " << refused.err;
    }
    EXPECT_NE(parse("check").err.find("check needs the files to check"), std::string::npos) << parse("check").err;
}

TEST(CommandLine, QuietAndVerboseAreReadForBothCommandsButNotTogether) {
    struct Case {
        const char *flags;
        bool quiet, verbose;
    };
    // The empty row checks that both flags are off by default; the blank left after "a.ts" is
    // dropped when the line is split.
    for (const Case &c : {Case{"", false, false}, Case{"-q", true, false}, Case{"--quiet", true, false},
                          Case{"-v", false, true}, Case{"--verbose", false, true}}) {
        const Command record = parse(std::string("record -o a.ts ") + c.flags);
        ASSERT_EQ(record.kind, Command::Kind::Record) << c.flags << ": " << record.err;
        EXPECT_EQ(record.record.quiet, c.quiet) << c.flags;
        EXPECT_EQ(record.record.verbose, c.verbose) << c.flags;
        // Each row is run through both commands, since record and info carry their own copies of
        // the two flags and either could be left unset.
        const Command info = parse(std::string("info ") + c.flags);
        ASSERT_EQ(info.kind, Command::Kind::Info) << c.flags << ": " << info.err;
        EXPECT_EQ(info.info.quiet, c.quiet) << c.flags;
        EXPECT_EQ(info.info.verbose, c.verbose) << c.flags;
    }
    // Given before the command, they are the command's.
    EXPECT_TRUE(parse("-v info").info.verbose);
    EXPECT_TRUE(parse("--quiet record -o a.ts").record.quiet);
    EXPECT_EQ(parse("-q record -o a.ts").kind, Command::Kind::Record);
    // A flag before the command does not stand in for one: -v alone still lacks a command, and the
    // word after -q is judged as the command name.
    EXPECT_NE(parse("-v").err.find("a command is required"), std::string::npos);
    EXPECT_NE(parse("-q bogus").err.find("'bogus' is not a command"), std::string::npos);
    // The last row splits the pair around the command. The conflict must be found there too, so
    // flags given before and after the command have to be considered together.
    for (const char *line : {"record -o a.ts -q -v", "info --verbose --quiet", "-q info -v"}) {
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
    // A row holds one expected text, so --help appears twice to look for two command names. The
    // rows with a command in front check that its help lists its own options.
    for (const Case &c : {Case{"--version", "tsrec 9.8.7"}, Case{"--help", "record"}, Case{"--help", "info"},
                          Case{"record --help", "--audio-bitrate"}, Case{"info --help", "--wait"}}) {
        const Command command = parse(c.line);
        EXPECT_EQ(command.kind, Command::Kind::Exit) << c.line;
        EXPECT_EQ(command.exitCode, 0) << c.line;
        EXPECT_NE(command.out.find(c.expected), std::string::npos) << c.line << ":\n" << command.out;
        // Help that was asked for is a success: it goes to standard output with exit code 0, and
        // standard error stays empty so that scripts see no fault.
        EXPECT_EQ(command.err, "") << c.line;
    }
}

TEST(CommandLine, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
    struct Case {
        const char *line;
        const char *mentioned;  // part of the message on standard error
    };
    // The expected texts are fragments, searched for anywhere in the message, so most of the
    // wording may change without touching these rows. An option typed in its short form is named
    // by its long one: a fault in -t is found under --time.
    const Case cases[] = {
        {"", "a command is required: record, info, devices or check"},
        {"play", "'play' is not a command; the commands are record, info, devices and check"},
        {"bogus -o a.ts", "'bogus' is not a command"},
        {"record", "--output"},
        {"record -o", "--output"},
        {"record -o a.ts --fps 29", "--fps: 29 is not one of 24, 25, 30, 50, 60"},
        {"record -o a.ts --bframes maybe", "--bframes"},
        {"record -o a.ts --cabac 2", "--cabac"},
        {"record -o a.ts -t soon", "--time"},
        {"record -o a.ts --bitrate fast", "--bitrate"},
        {"record -o a.ts --colour red", "--colour"},
        {"record -o a.ts extra", "extra"},
        {"info --wait soon", "--wait"},
        {"--bogus", "--bogus"},
    };
    for (const Case &c : cases) {
        const Command command = parse(c.line);
        EXPECT_EQ(command.kind, Command::Kind::Exit) << c.line;
        EXPECT_EQ(command.exitCode, 2) << c.line;
        EXPECT_NE(command.err.find(c.mentioned), std::string::npos) << c.line << ":\n" << command.err;
        // Like tsrec's other messages, and with where to read more.
        EXPECT_EQ(command.err.rfind("tsrec: ", 0), 0U) << c.line << ":\n" << command.err;
        // Searching up to the line break also checks that the pointer to the help ends its line.
        EXPECT_NE(command.err.find("--help' for more information.\n"), std::string::npos) << command.err;
        // A usage error must leave standard output empty, because that stream can carry the
        // recording itself when -o is given as a dash.
        EXPECT_EQ(command.out, "") << c.line;
    }
}

// Words the command does not take are named as they were typed, in order.
TEST(CommandLine, UnexpectedWordsAreNamedInTheOrderGiven) {
    struct Case {
        const char *line;
        const char *message;
    };
    // Words that were understood are left out of the message: in "info --wait 1 -t 1 extra" the
    // wait takes its 1, and "-t 1 extra" remains. -f takes no value, so in "-f mpegts" it is
    // accepted as --force and only mpegts is left over. An unknown option before the command is
    // charged to tsrec itself, not to info.
    for (const Case &c :
         {Case{"info -o a.ts", "tsrec: info does not take -o a.ts"},
          Case{"info --wait 1 -t 1 extra", "tsrec: info does not take -t 1 extra"},
          Case{"record -o a.ts b.ts c.ts", "tsrec: record does not take b.ts c.ts; the file to write goes after -o"},
          Case{"record -o a.ts --nope", "tsrec: record does not take --nope"},
          // What the command does not take goes before what it lacks.
          Case{"record -x", "tsrec: record does not take -x"},
          // -o took the option after it for its file.
          Case{"record -o -t 2",
               "tsrec: -o needs the file to write before -t: -o FILE, - for standard output, udp://HOST:PORT or "
               "NAME.m3u8"},
          Case{"record -o --force",
               "tsrec: -o needs the file to write before --force: -o FILE, - for standard "
               "output, udp://HOST:PORT or NAME.m3u8"},
          // ffmpeg's format option is tsrec's --force.
          Case{"record -o a.ts -f mpegts",
               "tsrec: record does not take mpegts: -f is --force here (replace FILE), not ffmpeg's format option; "
               "tsrec always writes an MPEG transport stream, so leave out -f mpegts"},
          Case{"--bogus info", "tsrec: tsrec does not take --bogus"}}) {
        const Command command = parse(c.line);
        EXPECT_EQ(command.exitCode, 2) << c.line;
        EXPECT_EQ(command.err.substr(0, command.err.find('\n')), c.message) << c.line;
    }
}

// ffmpeg's -y and -n, and --progress with what it can't share.
TEST(CommandLine, ReplacingAndProgressAsFfmpegUsersWriteThem) {
    // -y and -f are two short names for --force and set the same field.
    EXPECT_TRUE(parse("record -o a.ts -y").record.force);
    EXPECT_TRUE(parse("record -o a.ts -f").record.force);
    EXPECT_FALSE(parse("record -o a.ts -n").record.force);
    // Force is off by default too, so the line above cannot show that -n was recognised; the kind
    // does, since an unknown option would end in Exit.
    EXPECT_EQ(parse("record -o a.ts -n").kind, Command::Kind::Record);
    EXPECT_EQ(parse("record -o a.ts --progress p.txt").record.progress, std::optional<std::string>("p.txt"));
    // The dash is stored as written. It is allowed here because the recording goes to a file; with
    // -o - it is refused below, as both would share one stream.
    EXPECT_EQ(parse("record -o a.ts --progress -").record.progress, std::optional<std::string>("-"));
    EXPECT_FALSE(parse("record -o a.ts").record.progress.has_value());
    struct Case {
        const char *line;
        const char *message;
    };
    // The first three rows use options that are each valid alone and clash only as a pair, so they
    // can be found only after the whole line has been read. Exit code 2 applies to them as to a
    // misspelt option.
    for (const Case &c :
         {Case{"record -o a.ts -y -n",
               "tsrec: -n (never overwrite) and --force (-y) contradict each other; give one of them"},
          Case{"record -o - --progress -",
               "tsrec: --progress - and -o - would both write to standard output; give --progress a file"},
          Case{"record -o a.ts --progress a.ts", "tsrec: --progress a.ts is the recording's own file; give it another"},
          Case{"info --progress p.txt", "tsrec: info does not take --progress p.txt"}}) {
        const Command command = parse(c.line);
        EXPECT_EQ(command.exitCode, 2) << c.line;
        EXPECT_EQ(command.err.substr(0, command.err.find('\n')), c.message) << c.line;
    }
    const std::string help = parse("record --help").out;
    // Pins the parts of the help that a reader would look for: the option names and the
    // placeholders that tell which form a value takes.
    for (const char *shown : {"-y", "-n,--no-overwrite", "--progress FILE|-", "DURATION", "HH:MM:SS"})
        EXPECT_NE(help.find(shown), std::string::npos) << shown << " in:\n" << help;
}

// The parser's own wording does not reach the user.
TEST(CommandLine, ParseErrorsAreSaidInTsrecsWords) {
    struct Case {
        const char *line;
        const char *message;
    };
    // Repeats are counted, not merely noticed, and named by the long option even when typed as -o.
    // A value missing at the end of the line gets "needs a value" with its form, which differs
    // from the message for -o followed by another option. In the last row nothing is unknown, so
    // the missing output is what gets reported.
    for (const Case &c : {
             Case{"record -o a.ts -o b.ts", "tsrec: --output is given 2 times; give it once"},
             Case{"info --wait 1 --wait 2 --wait 3", "tsrec: --wait is given 3 times; give it once"},
             Case{"record -o", "tsrec: --output needs a value: FILE"},
             Case{"record -o a.ts --fps", "tsrec: --fps needs a value: 24|25|30|50|60"},
             Case{"record -t 5",
                  "tsrec: record needs --output (-o) FILE: the file to write, - for standard output, "
                  "udp://HOST:PORT, or NAME.m3u8 for HLS"},
         }) {
        const Command command = parse(c.line);
        EXPECT_EQ(command.exitCode, 2) << c.line;
        EXPECT_EQ(command.err.substr(0, command.err.find('\n')), c.message) << c.line;
    }
    // The general help has to mention that -v may stand before the command, a form the tests on -q
    // and -v rely on being accepted.
    EXPECT_NE(parse("--help").out.find("before it: tsrec -v info"), std::string::npos) << parse("--help").out;
}

// An empty file name is a usage fault, found before anything is opened; the
// other output forms are left to the output code to judge.
TEST(CommandLine, AnEmptyOutputIsAUsageErrorButOtherOutputFormsPass) {
    // The vector is written out because words cannot produce an empty argument.
    const Command empty = parseCommandLine({"tsrec", "record", "-o", ""}, "tsrec 9.8.7");
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_EQ(empty.err.substr(0, empty.err.find('\n')),
              "tsrec: --output: the file name is empty; name the .ts file to write");
    for (const char *output : {"-", "udp://239.0.0.1:1234", "C:\\captures\\a.ts", "\xc3\xbc.ts"}) {
        const Command command = parseCommandLine({"tsrec", "record", "-o", output}, "tsrec 9.8.7");
        ASSERT_EQ(command.kind, Command::Kind::Record) << output << ": " << command.err;
        // The output is compared as a whole string, so backslashes and bytes outside ASCII have to
        // come through unchanged.
        EXPECT_EQ(command.record.output, output);
    }
}

// Values are echoed as given, in UTF-8, so the console shows them right.
TEST(CommandLine, UsageErrorsQuoteNonAsciiValuesIntact) {
    // The version text plays no part in a usage error, so any string will do here.
    const Command command = parseCommandLine({"tsrec", "record", "-o", "a.ts", "--fps", "\xc3\xbc\xe6\x97\xa5"}, "v");
    EXPECT_EQ(command.exitCode, 2);
    // The bytes must appear in the message just as they were passed in, neither escaped nor cut in
    // the middle of a character.
    EXPECT_EQ(command.err.substr(0, command.err.find('\n')),
              "tsrec: --fps: \xc3\xbc\xe6\x97\xa5 is not one of 24, 25, 30, 50, 60");
}

// --segment takes a name with one counter; -o - and udp:// are checked as
// written, before anything is opened.
TEST(CommandLine, OutputFormsThatCannotWorkAreUsageErrors) {
    // --segment takes fractions of a second, and the name keeps its counter pattern at this stage.
    const Command segmented = parse("record -o rec-%03d.ts --segment 2.5");
    ASSERT_EQ(segmented.kind, Command::Kind::Record) << segmented.err;
    EXPECT_EQ(segmented.record.segmentSeconds, 2.5);
    EXPECT_FALSE(parse("record -o rec.ts").record.segmentSeconds);
    struct Case {
        const char *line;
        const char *error;
    };
    const Case cases[] = {
        {"record -o rec.ts --segment 2",
         "tsrec: --output: rec.ts has no counter: --segment needs one such as %03d in the file name (rec-%03d.ts)"},
        {"record -o rec-%s.ts --segment 2", "tsrec: --output: rec-%s.ts has %s: only one counter"},
        {"record -o - --segment 2", "tsrec: --segment writes files: give -o a file name with a counter"},
        {"record -o udp://127.0.0.1:1234 --segment 2", "tsrec: --segment writes files"},
        {"record -o rec-%d.ts --segment 0", "tsrec: --segment: 0 is out of range"},
        {"record -o udp://127.0.0.1", "tsrec: --output: udp://127.0.0.1 has no port"},
        {"record -o udp://127.0.0.1:1234?pkt_size=100", "tsrec: --output: udp://127.0.0.1:1234?pkt_size=100: pkt_size"},
        {"record -o udp://127.0.0.1:1234?delay=20 --latency 100",
         "tsrec: --latency 100 hands the stream on up to 100 ms late, more than the 20 ms of delay= in "
         "udp://127.0.0.1:1234?delay=20, so the pacer would send what comes late in bursts: give delay=100 or more, or "
         "--latency 20 or less"},
        {"record -o rtp://127.0.0.1:1234 --latency 0", "tsrec: --latency 0 hands the stream on in full batches"},
    };
    for (const Case &c : cases) {
        const Command command = parse(c.line);
        EXPECT_EQ(command.exitCode, 2) << c.line;
        // rfind with position 0 can match only at the very start, so this tests that the message
        // begins with the expected text and lets the rest vary.
        EXPECT_EQ(command.err.rfind(c.error, 0), 0u) << c.line << ": " << command.err;
    }
}

// The options of unattended recording: read as given, and refused where
// they contradict each other or the output they would need is not there.
TEST(CommandLine, UnattendedOptionsAreReadAndTheirContradictionsRefused) {
    // --continue, --segment-start and --segment-at-clock are accepted without --segment here,
    // because the .m3u8 output is written in segments anyway. The table below refuses them for a
    // plain .ts file.
    const Command all = parse(
        "record -o live.m3u8 --continue --segment-start 7 --segment-at-clock --reconnect 3 --reconnect-delay 0.5 "
        "--reconnect-timeout 60 --stall-timeout 2.5 --status s.json --log night.log");
    ASSERT_EQ(all.kind, Command::Kind::Record) << all.err;
    const RecordOptions &r = all.record;
    EXPECT_TRUE(r.series.continuing);
    EXPECT_EQ(r.series.start, 7u);
    EXPECT_TRUE(r.series.atClock);
    EXPECT_TRUE(r.reconnect.enabled);
    EXPECT_EQ(r.reconnect.most, 3u);
    EXPECT_DOUBLE_EQ(r.reconnect.delaySeconds, 0.5);
    EXPECT_EQ(r.reconnect.timeoutSeconds, 60.0);
    EXPECT_EQ(r.stallSeconds, 2.5);
    EXPECT_EQ(r.statusPath, "s.json");
    EXPECT_EQ(r.logPath, "night.log");

    // The count after --reconnect may be left out, unlike the 3 given above.
    const Command plain = parse("record -o a.ts --reconnect");
    ASSERT_EQ(plain.kind, Command::Kind::Record) << plain.err;
    EXPECT_TRUE(plain.record.reconnect.enabled);
    // An empty count stands for no limit. It cannot be written as 0, which is refused as out of
    // range.
    EXPECT_FALSE(plain.record.reconnect.most) << "as often as it takes";
    EXPECT_FALSE(plain.record.reconnect.timeoutSeconds);
    EXPECT_FALSE(plain.record.stallSeconds) << "only the removal rule's default";
    const Command none = parse("record -o a.ts");
    EXPECT_FALSE(none.record.reconnect.enabled);
    EXPECT_TRUE(none.record.statusPath.empty());

    struct Case {
        const char *line;
        const char *error;
    };
    // Beyond plain range faults, these rows refuse options that would have no effect alone, such
    // as --reconnect-delay without --reconnect, and pairs that contradict each other. With
    // --segment-wrap 5, a start of 5 is already past the end, so the start has to be below the
    // wrap value.
    const Case cases[] = {
        {"record -o live.m3u8 --continue --force", "tsrec: --continue goes on with the files on disk and --force"},
        {"record -o a.ts --continue", "tsrec: --segment-start, --continue and --segment-at-clock go with segments"},
        {"record -o a.ts --segment-start 3", "tsrec: --segment-start, --continue and --segment-at-clock go with"},
        {"record -o - --segment-at-clock", "tsrec: --segment-start, --continue and --segment-at-clock go with"},
        {"record -o live.m3u8 --hls-list-size 3 --segment-wrap 9 --continue", "tsrec: --continue and --segment-wrap"},
        {"record -o r-%d.ts --segment 2 --segment-wrap 5 --segment-start 5", "tsrec: --segment-start 5 is past"},
        {"record -o a.ts --reconnect-delay 2", "tsrec: --reconnect-delay and --reconnect-timeout go with --reconnect"},
        {"record -o a.ts --reconnect 0", "tsrec: --reconnect: 0 is out of range: 1 to 1000000000"},
        {"record -o a.ts --reconnect --reconnect-timeout 0", "tsrec: --reconnect-timeout: 0 is out of range"},
        {"record -o a.ts --stall-timeout 0", "tsrec: --stall-timeout: 0 is out of range"},
        {"record -o a.ts --status x --log x", "tsrec: --status and --log name the same file"},
        {"record -o a.ts --status", "tsrec: --status needs a value"},
    };
    for (const Case &c : cases) {
        const Command command = parse(c.line);
        EXPECT_EQ(command.exitCode, 2) << c.line;
        EXPECT_EQ(command.err.rfind(c.error, 0), 0u) << c.line << ": " << command.err;
    }
}

// Passes the arguments on as they are, so they may be empty or contain blanks. The list is taken
// by value, which lets the program name be inserted at the front without changing the caller's
// table row.
Command parseArgs(std::vector<std::string> args) {
    args.insert(args.begin(), "tsrec");
    return parseCommandLine(args, "tsrec 9.8.7");
}

// Turns the selectors back into text, in the same order, so that they can be compared with a plain
// list of strings and a failure prints something readable.
std::vector<std::string> selectorTexts(const std::vector<DeviceSelector> &selectors) {
    std::vector<std::string> texts;
    texts.reserve(selectors.size());
    for (const DeviceSelector &selector : selectors) texts.push_back(selector.text());
    return texts;
}

TEST(CommandLine, DeviceIsKeptInTheOrderGivenForRecordAndInfo) {
    // The two devices are placed around another option on purpose: they must still be collected
    // into one list in the order typed. The first name contains a blank, which is why the line is
    // not built with parse.
    const Command record =
        parseArgs({"record", "--device", "Studio B#2", "-o", "{device}.ts", "--device", "0", "-t", "1"});
    ASSERT_EQ(record.kind, Command::Kind::Record) << record.err;
    EXPECT_EQ(selectorTexts(record.record.devices), (std::vector<std::string>{"Studio B#2", "0"}));
    // The {device} placeholder is still in the stored output; parsing checks it but does not fill
    // it in.
    EXPECT_EQ(record.record.output, "{device}.ts");
    EXPECT_TRUE(parse("record -o a.ts").record.devices.empty());
    // One device may go to a name of its own, or to standard output.
    for (const char *line :
         {"record -o a.ts --device 1", "record -o - --device 1", "record -o {device}.ts --device 1",
          "record -o {device}/live.m3u8 --device all", "record -o rec-{device}-%03d.ts --segment 2 --device all"}) {
        const Command command = parse(line);
        EXPECT_EQ(command.kind, Command::Kind::Record) << line << ": " << command.err;
    }
    // Status and log files need the placeholder just as the output does when several devices are
    // selected; with a fixed name for --status the line is refused, as the table of device errors
    // shows.
    const Command followed = parse("record -o {device}.ts --device all --status {device}.json --log {device}.log");
    EXPECT_EQ(followed.kind, Command::Kind::Record) << followed.err;
    const Command info = parse("info --device 2 --wait 1");
    ASSERT_EQ(info.kind, Command::Kind::Info) << info.err;
    EXPECT_EQ(selectorTexts(info.info.devices), std::vector<std::string>{"2"});
}

TEST(CommandLine, DevicesListsAndWatches) {
    const Command plain = parse("devices");
    ASSERT_EQ(plain.kind, Command::Kind::Devices) << plain.err;
    EXPECT_FALSE(plain.devices.json);
    EXPECT_FALSE(plain.devices.watch);
    // Compared with the shared constant, so this row follows a change of the default, while the
    // first test pins record's own wait at 5 seconds.
    EXPECT_DOUBLE_EQ(plain.devices.waitSeconds, kDefaultWaitSeconds);
    // -t is accepted here because --watch is given; "devices -t 5" without it is refused below.
    const Command watch = parse("-v devices --json --watch -t 2.5 --wait 1");
    ASSERT_EQ(watch.kind, Command::Kind::Devices) << watch.err;
    EXPECT_TRUE(watch.devices.json);
    EXPECT_TRUE(watch.devices.watch);
    EXPECT_TRUE(watch.devices.verbose);
    EXPECT_EQ(watch.devices.seconds, 2.5);
    EXPECT_DOUBLE_EQ(watch.devices.waitSeconds, 1.0);
    EXPECT_NE(parse("--help").out.find("devices"), std::string::npos);
    EXPECT_NE(parse("record --help").out.find("--device"), std::string::npos);
}

TEST(CommandLine, DeviceSelectionsThatCannotWorkAreUsageErrors) {
    struct Case {
        // Rows hold a list of arguments and not a line, since one of them passes an empty device
        // name.
        std::vector<std::string> args;
        const char *error;
    };
    const Case cases[] = {
        {{"record", "-o", "a.ts", "--device", ""}, "tsrec: --device needs a device"},
        {{"record", "-o", "a.ts", "--device"}, "tsrec: --device needs a value"},
        {{"record", "-o", "{device}.ts", "--device", "all", "--device", "0"}, "tsrec: --device all selects every"},
        {{"record", "-o", "{device}.ts", "--device", "0", "--device", "0"}, "tsrec: --device '0' is given twice"},
        {{"record", "-o", "a.ts", "--device", "0", "--device", "1"}, "tsrec: several devices need {device} in -o"},
        {{"record", "-o", "a.ts", "--device", "all"}, "tsrec: several devices need {device} in -o"},
        {{"record", "-o", "-", "--device", "all"}, "tsrec: several devices go to files of their own"},
        {{"record", "-o", "udp://127.0.0.1:1234", "--device", "0", "--device", "1"}, "tsrec: several devices go"},
        {{"record", "-o", "{device}.ts"}, "tsrec: {device} in -o names the device of --device"},
        {{"record", "-o", "udp://{device}:1234", "--device", "0"}, "tsrec: {device} goes in a file name"},
        // The output's own problems, said of the name as given.
        {{"record", "-o", "{device}.ts", "--segment", "2", "--device", "0"},
         "tsrec: --output: {device}.ts has no counter"},
        {{"record", "-o", "{device}.ts", "--device", "all", "--status", "s.json"},
         "tsrec: --status follows one recording: with several devices, put {device} in its name too (--status "
         "'{device}-s.json')"},
        {{"record", "-o", "{device}.ts", "--device", "0", "--device", "1", "--progress", "-"},
         "tsrec: --progress follows one recording"},
        {{"record", "-o", "a.ts", "--log", "{device}.log"}, "tsrec: {device} in --log names the device of --device"},
        {{"info", "--device", "all"}, "tsrec: info reports on one device"},
        {{"info", "--device", "0", "--device", "1"}, "tsrec: info reports on one device"},
        {{"devices", "-t", "5"}, "tsrec: -t goes with --watch"},
        {{"devices", "-o", "a.ts"}, "tsrec: devices does not take -o"},
        {{"devices", "--device", "0"}, "tsrec: devices does not take --device"},
    };
    for (const Case &c : cases) {
        const Command command = parseArgs(c.args);
        // The last argument serves as the label of the row; where several rows end alike, the
        // message printed by the next check tells them apart.
        EXPECT_EQ(command.exitCode, 2) << c.args.back();
        EXPECT_EQ(command.err.rfind(c.error, 0), 0u) << c.args.back() << ": " << command.err;
    }
}

}  // namespace
}  // namespace tsrec
