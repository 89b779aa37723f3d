/*
 * Runs checkFiles() on real files in a temporary folder and compares its exit status, report and
 * error output with what is expected. Recordings are cut from the simulator's sample stream, one
 * untouched and one with the transport error flag set at known packets, so counts and byte offsets
 * can be worked out beforehand. The tests cover the table, several files in one run, and JSON.
 */
#include "check.h"
#include "console/json_text.h"
#include "looped_stream.h"
#include "sample.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tsrec {
namespace {

// Seconds of the simulator's sample, its packets from `errorEvery` on with
// the transport error flag set every `errorEvery` packets (0: none).
std::string recording(double seconds, std::size_t errorEvery = 0) {
    const sim::ByteView sample = sim::sampleStream();
    sim::LoopedStream stream(sample.data, sample.size);
    std::string bytes;
    // Counts from 1, so with `errorEvery` 1000 the first packet marked is the thousandth, which
    // starts at byte 999 * 188 = 187,812.
    for (std::size_t i = 1; std::chrono::duration<double>(stream.nextTime()).count() < seconds; ++i) {
        std::vector<std::uint8_t> packet = stream.take(1);
        // Sets the top bit of the second header byte and nothing else, so the sync byte, PID and
        // counter stay valid and no other finding is provoked.
        if (errorEvery != 0 && i % errorEvery == 0) packet[1] |= 0x80;
        bytes.append(packet.begin(), packet.end());
    }
    return bytes;
}

struct CheckRun {
    int status;
    std::string out, err;
};

// Streams of its own for each call keep the report apart from the error messages and one run apart
// from the next.
CheckRun check(const CheckOptions &options) {
    std::ostringstream out, err;
    const int status = checkFiles(options, out, err);
    return {status, out.str(), err.str()};
}

class CheckCommand : public ::testing::Test {
protected:
    // Must be declared before the two paths: members are initialised in declaration order, and the
    // paths call folder.file().
    test::TempFolder folder;
    std::string clean = folder.file("clean.ts"), damaged = folder.file("damaged.ts");
    void SetUp() override {
        test::writeFile(clean, recording(4));
        test::writeFile(damaged, recording(4, 1000));  // packets 1000, 2000, 3000 and 4000 of 4297
    }
};

TEST_F(CheckCommand, TheTableSaysWhatIsWrongAndTheStatusFollowsTheChosenPriority) {
    // The options are the files, JSON output, the priority up to which findings fail the run, and
    // quiet.
    const CheckRun good = check({{clean}, false, 2, false});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err, "");
    EXPECT_NE(good.out.find(clean + "\n  format      transport stream, 188-byte packets: "), std::string::npos)
        << good.out;
    EXPECT_NE(good.out.find("  starts with PAT, PMT, keyframe\n"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("  result      clean\n"), std::string::npos) << good.out;

    const CheckRun bad = check({{damaged}, false, 2, false});
    EXPECT_EQ(bad.status, 1);
    // Matched as one piece across the line breaks, so this also checks that Transport_error is
    // listed directly below its priority's total.
    EXPECT_NE(bad.out.find("  priority 1  none\n  priority 2  4 errors\n    Transport_error"), std::string::npos)
        << bad.out;
    EXPECT_NE(bad.out.find("byte " + std::to_string(999 * 188) + " ("), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("  result      0 errors of priority 1, 4 of priority 2\n"), std::string::npos) << bad.out;
    // Transport errors are priority 2: with --fail-on 1 they are reported, not failed on.
    EXPECT_EQ(check({{damaged}, false, 1, false}).status, 0);
    // Quiet silences the report, but the status must still tell of the errors.
    const CheckRun quiet = check({{damaged}, false, 2, true});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
}

TEST_F(CheckCommand, EveryFileIsCheckedOnItsOwn) {
    const std::string missing = folder.file("missing.ts"), text = folder.file("notes.txt");
    // The letter x is 0x78, never the sync byte 0x47, so no packet grid can be found.
    test::writeFile(text, std::string(100000, 'x'));
    const CheckRun run = check({{clean, missing, text, folder.path().string(), damaged}, false, 2, false});
    EXPECT_EQ(run.status, 1);
    // Compared whole, so it also proves that the text file and the damaged recording write nothing
    // to the error stream.
    EXPECT_EQ(run.err, "tsrec: cannot check " + missing + ": no such file\ntsrec: cannot check " +
                           folder.path().string() + ": it is a folder; name the recording's file\n");
    const std::size_t first = run.out.find(clean + "\n"), notTs = run.out.find(text + "\n"),
                      last = run.out.find(damaged + "\n");
    ASSERT_NE(first, std::string::npos) << run.out;
    ASSERT_NE(notTs, std::string::npos) << run.out;
    ASSERT_NE(last, std::string::npos) << run.out;
    EXPECT_LT(first, notTs);
    EXPECT_LT(notTs, last);
    EXPECT_NE(run.out.find("  format      not a transport stream"), std::string::npos) << run.out;
    // A non-transport stream alone fails too, and so does an empty file.
    EXPECT_EQ(check({{text}, false, 2, false}).status, 1);
    const std::string empty = folder.file("empty.ts");
    test::writeFile(empty, "");
    const CheckRun none = check({{empty}, false, 2, false});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("  format      empty file\n"), std::string::npos) << none.out;
}

TEST_F(CheckCommand, JsonHasOneObjectPerFileInTheOrderGiven) {
    const std::string missing = folder.file("missing.ts");
    // The missing file comes last, so the array must still be closed properly after an entry that
    // failed.
    const CheckRun run = check({{damaged, missing}, true, 2, false});
    EXPECT_EQ(run.status, 1);
    const std::string &json = run.out;
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.front(), '[');
    EXPECT_EQ(json.substr(json.size() - 2), "]\n");
    EXPECT_NE(json.find("{\"file\":" + jsonString(damaged) + ",\"format\":\"ts\",\"bytes\":"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"errors\":{\"priority_1\":0,\"priority_2\":4}"), std::string::npos) << json;
    // The text stops after the seconds key: the offset is known exactly, while the time depends on
    // the sample's clock.
    EXPECT_NE(json.find("{\"name\":\"Transport_error\",\"priority\":2,\"count\":4,\"first\":[{\"offset\":" +
                        std::to_string(999 * 188) + ",\"seconds\":"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"file\":" + jsonString(missing) + ",\"error\":\"no such file\"}"), std::string::npos)
        << json;
    // The quoted paths are compared by position, which shows that the objects keep the order of
    // the arguments.
    EXPECT_LT(json.find(jsonString(damaged)), json.find(jsonString(missing)));
}

}  // namespace
}  // namespace tsrec
