// --reconnect, --stall-timeout, --status and --log on the real library with
// the simulator inside: a device unplugged and plugged in again, one that
// stalls, one that never comes back.
#include "session.h"

#include "simulated_device.h"
#include "temp_folder.h"
#include "test_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tsrec {
namespace {

using test::DeviceSetup;
using test::readFile;
using test::SimulatedDevice;
using test::TempFolder;
using test::TestOutput;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::size_t occurrences(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

SessionConfig quick() {
    SessionConfig config;
    config.tickSeconds = 0.02;
    config.removalSeconds = 0.2;
    config.statusSeconds = 0.05;
    return config;
}

struct Outcome {
    int code;
    std::string err;
};

Outcome record(Library &encoder, const RecordOptions &options) {
    MainWait mainWait;
    std::ostringstream err;
    Session session(encoder, mainWait, err, false, quick());
    const int code = session.record(options);
    return {code, err.str()};
}

// Real time, so the segments and the outage have lengths worth naming.
DeviceSetup realTime() {
    DeviceSetup setup;
    setup.realTime = true;
    return setup;
}

RecordOptions hls(const TempFolder &folder, double seconds) {
    RecordOptions o;
    o.output = folder.file("live.m3u8");
    o.segmentSeconds = 0.8;
    o.seconds = seconds;
    o.waitSeconds = 5;
    o.reconnect.enabled = true;
    o.reconnect.delaySeconds = 0.05;
    o.reconnect.timeoutSeconds = 20;
    return o;
}

// The number after `"key": ` in a status document; -1 without one.
long long statusNumber(const std::string &json, const std::string &key) {
    const std::regex pattern("\"" + key + "\": ?([0-9]+)");
    std::smatch match;
    return std::regex_search(json, match, pattern) ? std::stoll(match[1].str()) : -1;
}

std::string statusText(const std::string &json, const std::string &key) {
    const std::regex pattern("\"" + key + "\": ?\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(json, match, pattern) ? match[1].str() : std::string();
}

// Unplugged and back 0.5 s later: one recording, its segments numbered on,
// one discontinuity in the playlist where the new stream begins, the
// summary counting one reconnect and its spans; the status file said
// "recording" with bytes growing before, and counts the reconnect after;
// the log has each of tsrec's lines with its time.
TEST(Reconnect, RidesThroughAnUnplugAndMarksTheBreak) {
    TempFolder folder;
    SimulatedDevice encoder(realTime());
    // At 1.6 Mbit/s, about 1.3 s in.
    encoder.replugAfterPackets(1400, 0.5);
    RecordOptions options = hls(folder, 3.5);
    options.statusPath = folder.file("status.json");
    options.logPath = folder.file("night.log");

    std::atomic<bool> done{false};
    std::vector<std::string> seen;
    std::thread reader([&] {
        while (!done) {
            const std::string text = readFile(options.statusPath);
            if (!text.empty()) seen.push_back(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const Outcome run = record(encoder, options);
    done = true;
    reader.join();
    ASSERT_EQ(run.code, kExitSuccess) << run.err;
    EXPECT_EQ(encoder.arrivals(), 2);
    EXPECT_EQ(encoder.startCalls(), 2);
    EXPECT_TRUE(contains(run.err,
                         "the encoder device was removed; the outputs stay open, waiting for Simulated "
                         "Encoder to come back (--reconnect)"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "the encoder device is back after ")) << run.err;
    EXPECT_TRUE(contains(run.err, "  reconnects:     1 (the last: the device was removed), ")) << run.err;
    std::smatch spans, written;
    ASSERT_TRUE(std::regex_search(run.err, spans, std::regex(R"(  spans:          2: (\d+) bytes, (\d+) bytes\n)")))
        << run.err;
    ASSERT_TRUE(std::regex_search(run.err, written, std::regex(R"(  written:        (\d+) bytes)")));
    EXPECT_EQ(std::stoull(spans[1].str()) + std::stoull(spans[2].str()), std::stoull(written[1].str()))
        << "the spans hold every byte recorded: " << run.err;
    EXPECT_TRUE(contains(run.err, "  stream errors:  0\n")) << "the new stream's counters are no error: " << run.err;

    const std::string playlist = readFile(options.output);
    EXPECT_EQ(occurrences(playlist, "#EXT-X-DISCONTINUITY\n"), 1u) << playlist;
    EXPECT_EQ(occurrences(playlist, "#EXT-X-ENDLIST\n"), 1u);
    std::istringstream lines(playlist);
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        char expected[32];
        std::snprintf(expected, sizeof expected, "live-%05zu.ts", index++);
        EXPECT_EQ(line, expected);
        EXPECT_TRUE(std::filesystem::exists(folder.file(line))) << line;
    }
    EXPECT_GE(index, 4u);

    // While recording: "recording", bytes growing; then the reconnect.
    std::vector<long long> bytes;
    bool reconnecting = false;
    for (const std::string &json : seen) {
        if (statusText(json, "state") == "recording" && statusNumber(json, "reconnects") == 0)
            bytes.push_back(statusNumber(json, "bytes"));
        reconnecting = reconnecting || statusText(json, "state") == "reconnecting";
    }
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_GT(bytes.back(), bytes.front());
    EXPECT_TRUE(reconnecting);
    const std::string last = readFile(options.statusPath);
    EXPECT_EQ(statusText(last, "state"), "stopped") << last;
    EXPECT_EQ(statusNumber(last, "reconnects"), 1) << last;
    EXPECT_EQ(statusText(last, "last_reason"), "the device was removed") << last;
    EXPECT_EQ(statusNumber(last, "exit_code"), 0) << last;
    EXPECT_EQ(statusText(last, "device"), "Simulated Encoder");
    EXPECT_TRUE(contains(statusText(last, "output"), "live-")) << last;

    const std::string log = readFile(options.logPath);
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} tsrec: the encoder device is back after )");
    bool found = false;
    std::istringstream logLines(log);
    for (std::string line; std::getline(logLines, line);) found = found || std::regex_search(line, stamped);
    EXPECT_TRUE(found) << log;
    EXPECT_TRUE(contains(log, " tsrec: recorded ")) << "the summary too: " << log;
}

// Without --reconnect an unplug ends the recording as it always did.
TEST(Reconnect, WithoutItAnUnplugEndsTheRecording) {
    TempFolder folder;
    SimulatedDevice encoder(realTime());
    encoder.replugAfterPackets(300, 0.3);
    RecordOptions options = hls(folder, 3);
    options.reconnect = {};
    options.quiet = true;
    options.logPath = folder.file("night.log");
    const Outcome run = record(encoder, options);
    // -q quiets the console, not the log.
    EXPECT_TRUE(contains(readFile(options.logPath), " tsrec: device: Simulated Encoder (the first one found)\n"))
        << readFile(options.logPath);
    EXPECT_TRUE(contains(readFile(options.logPath), " tsrec: recorded ")) << readFile(options.logPath);
    EXPECT_FALSE(contains(run.err, "tsrec: device:")) << run.err;
    EXPECT_EQ(run.code, kExitFailure) << run.err;
    EXPECT_TRUE(contains(run.err, "tsrec: the encoder device was removed; recording stopped\n")) << run.err;
    EXPECT_FALSE(contains(run.err, "reconnects:")) << run.err;
    EXPECT_EQ(encoder.startCalls(), 1);
}

// A stall of a second with --stall-timeout 0.3: with --reconnect the
// capture is started again once and the recording goes on; without it the
// recording ends, saying why.
TEST(Reconnect, AStallRestartsTheCaptureOrEndsTheRecording) {
    for (const bool reconnect : {true, false}) {
        TempFolder folder;
        DeviceSetup setup = realTime();
        setup.stallAfterPackets = 500;
        setup.stallSeconds = 1.0;
        SimulatedDevice encoder(setup);
        RecordOptions options = hls(folder, 2.5);
        options.stallSeconds = 0.3;
        if (!reconnect) options.reconnect = {};
        const Outcome run = record(encoder, options);
        if (reconnect) {
            EXPECT_EQ(run.code, kExitSuccess) << run.err;
            EXPECT_EQ(encoder.startCalls(), 2);
            EXPECT_EQ(encoder.arrivals(), 1) << "the same device throughout";
            EXPECT_TRUE(
                contains(run.err, "no data from the encoder for 0.3 s (--stall-timeout); restarting the capture"))
                << run.err;
            EXPECT_TRUE(contains(run.err, "data comes again after ")) << run.err;
            EXPECT_TRUE(contains(run.err, "  reconnects:     1 (the last: the device stalled)")) << run.err;
            EXPECT_EQ(occurrences(readFile(options.output), "#EXT-X-DISCONTINUITY\n"), 1u);
        } else {
            EXPECT_EQ(run.code, kExitFailure) << run.err;
            EXPECT_EQ(encoder.startCalls(), 1);
            EXPECT_TRUE(contains(run.err,
                                 "no data from the encoder for 0.3 s (--stall-timeout); recording stopped "
                                 "(--reconnect restarts the capture instead)"))
                << run.err;
        }
    }
}

// A device that never comes back: --reconnect-timeout ends it, saying how
// long it waited; the outputs keep what was recorded.
TEST(Reconnect, GivesUpAfterTheTimeout) {
    TempFolder folder;
    DeviceSetup setup = realTime();
    setup.removedAfterPackets = 300;
    SimulatedDevice encoder(setup);
    RecordOptions options = hls(folder, 30);
    options.reconnect.timeoutSeconds = 0.6;
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = record(encoder, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(run.code, kExitFailure) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(the encoder device did not come back: waited 0\.[67]\d* s )"
                                                      R"(\(--reconnect-timeout 0\.6 s\) after the device was )"
                                                      R"(removed; recording stopped)")))
        << run.err;
    EXPECT_TRUE(contains(readFile(options.output), "#EXT-X-ENDLIST")) << "the playlist is complete";
    EXPECT_FALSE(contains(run.err, "stopping the capture failed")) << run.err;
}

// Ctrl+C while tsrec waits for the device ends the recording in order: the
// playlist complete, exit 0 as for any stop the user asked for.
TEST(Reconnect, CtrlCWhileWaitingStopsInOrder) {
    TempFolder folder;
    DeviceSetup setup = realTime();
    setup.removedAfterPackets = 300;
    SimulatedDevice encoder(setup);
    RecordOptions options = hls(folder, 60);
    options.reconnect.timeoutSeconds.reset();
    MainWait mainWait;
    std::ostringstream err;
    Session session(encoder, mainWait, err, false, quick());
    // Well after the removal (0.3 s in, decided 0.2 s later), with the
    // device never back.
    std::thread user([&mainWait] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        mainWait.requestStop();
    });
    const int code = session.record(options);
    user.join();
    EXPECT_EQ(code, kExitSuccess) << err.str();
    const std::string text = err.str();
    const std::size_t waiting = text.find("waiting for Simulated Encoder to come back");
    ASSERT_NE(waiting, std::string::npos) << text;
    EXPECT_NE(text.find("stopping (Ctrl+C again aborts)", waiting), std::string::npos) << text;
    EXPECT_TRUE(contains(readFile(options.output), "#EXT-X-ENDLIST")) << readFile(options.output);
    EXPECT_FALSE(contains(text, "stopping the capture failed")) << text;
}

// A device that comes back refusing the settings given: said, and the end.
TEST(Reconnect, ADeviceThatRefusesTheSettingsOnItsReturnEndsTheRecording) {
    TempFolder folder;
    SimulatedDevice encoder(realTime());
    encoder.replugAfterPackets(300, 0.3, [&encoder] { encoder.sim().fail(sim::Op::InputApply); });
    RecordOptions options = hls(folder, 5);
    options.settings.videoBitrate = 4000000;
    const Outcome run = record(encoder, options);
    EXPECT_EQ(run.code, kExitFailure) << run.err;
    EXPECT_TRUE(contains(run.err, "the encoder device came back but refused the settings given; recording stopped"))
        << run.err;
    EXPECT_EQ(encoder.startCalls(), 1);
}

// --reconnect=MAX: the fault after the MAXth ends the recording.
TEST(Reconnect, StopsAfterItsMostReconnects) {
    TempFolder folder;
    DeviceSetup setup = realTime();
    setup.stallAfterPackets = 400;
    setup.stallSeconds = 0.8;
    setup.stallRepeats = true;
    SimulatedDevice encoder(setup);
    RecordOptions options = hls(folder, 10);
    options.stallSeconds = 0.3;
    options.reconnect.most = 1;
    const Outcome run = record(encoder, options);
    EXPECT_EQ(run.code, kExitFailure) << run.err;
    EXPECT_EQ(encoder.startCalls(), 2);
    EXPECT_TRUE(contains(run.err,
                         "tsrec: the encoder stalled again after 1 reconnect, the most --reconnect 1 allows; "
                         "recording stopped\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "  reconnects:     1 ")) << run.err;
}

// The disk fills while tsrec waits for the device (the queue still being
// written): the wait ends there, with the write failure, instead of going
// on for a device that may never come.
TEST(Reconnect, ADiskThatFillsWhileWaitingEndsTheWait) {
    DeviceSetup setup = realTime();
    setup.removedAfterPackets = 600;
    SimulatedDevice encoder(setup);
    TestOutput output;
    output.capacity = 60000;
    output.stallSeconds = 0.2;  // the writer holds its first batch until the stop
    output.stopCalls = [&encoder] { return encoder.stopCalls(); };
    RecordOptions options;
    options.output = "the test output";
    options.seconds = 60;
    options.reconnect.enabled = true;
    options.reconnect.delaySeconds = 0.05;
    MainWait mainWait;
    std::ostringstream err;
    Session session(encoder, mainWait, err, false, quick());
    const auto start = std::chrono::steady_clock::now();
    const int code = session.record(options, output);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(code, kExitFailure) << err.str();
    EXPECT_TRUE(contains(err.str(), "waiting for Simulated Encoder to come back")) << err.str();
    EXPECT_TRUE(contains(err.str(), "No space left on device")) << err.str();
    EXPECT_EQ(output.bytes.size(), 60000u);
}

// A removal of another unit of the same name, while full batches take
// longer than the silence that decides it (0.65 s at the sample's rate,
// 0.2 s here): the batches come sooner from then on, so the recording
// goes on, with or without --reconnect.
TEST(Reconnect, AFullBatchIsNotTakenForTheSilenceAfterARemoval) {
    for (const bool reconnect : {false, true}) {
        TempFolder folder;
        SimulatedDevice encoder(realTime());
        encoder.removeOtherAfterPackets("Simulated Encoder", 300);
        RecordOptions options;
        options.output = folder.file("c.ts");
        options.seconds = 2.5;
        options.reconnect.enabled = reconnect;
        const Outcome run = record(encoder, options);
        EXPECT_EQ(run.code, kExitSuccess) << run.err;
        EXPECT_TRUE(contains(run.err,
                             "a device named Simulated Encoder was removed, but the one recorded is still "
                             "streaming; recording goes on"))
            << run.err;
        EXPECT_FALSE(contains(run.err, "reconnect")) << run.err;
        EXPECT_EQ(encoder.startCalls(), 1);
    }
}

// Waiting for a device that is not there yet, the status file says so and
// stays fresh; when none came, it says stopped with the exit code.
TEST(Reconnect, TheStatusFileIsKeptWhileWaitingForTheDevice) {
    TempFolder folder;
    SimulatedDevice encoder(test::withoutDevice());  // no device ever arrives
    RecordOptions options = hls(folder, 1);
    // The status gives its time in whole seconds: a wait across two second
    // boundaries leaves three texts to tell the rewrites apart by, however
    // little else changes.
    options.waitSeconds = 2.5;
    options.statusPath = folder.file("status.json");
    std::atomic<bool> done{false};
    std::vector<std::string> seen;
    std::thread reader([&] {
        while (!done) {
            const std::string text = readFile(options.statusPath);
            if (!text.empty() && (seen.empty() || seen.back() != text)) seen.push_back(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const Outcome run = record(encoder, options);
    done = true;
    reader.join();
    EXPECT_EQ(run.code, kExitFailure) << run.err;
    std::size_t waiting = 0;
    for (const std::string &json : seen) waiting += statusText(json, "state") == "waiting" ? 1 : 0;
    EXPECT_GE(waiting, 3u) << "rewritten while waiting, not once";
    const std::string last = readFile(options.statusPath);
    EXPECT_EQ(statusText(last, "state"), "stopped") << last;
    EXPECT_EQ(statusNumber(last, "exit_code"), 1) << last;
}

// A status file in a folder that cannot be written is refused at start,
// before the output is touched.
TEST(Reconnect, AStatusFileThatCannotBeWrittenIsRefusedAtStart) {
    TempFolder folder;
    SimulatedDevice encoder(realTime());
    RecordOptions options = hls(folder, 1);
    options.statusPath = folder.file("missing/status.json");
    const Outcome run = record(encoder, options);
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_TRUE(contains(run.err, "tsrec: cannot write " + options.statusPath + ".tsrec-tmp: ")) << run.err;
    EXPECT_TRUE(contains(run.err, " (the status file); nothing was recorded\n")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(options.output));
    EXPECT_EQ(encoder.startCalls(), 0);
}

}  // namespace
}  // namespace tsrec
