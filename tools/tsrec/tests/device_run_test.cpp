/*
 * Drives the device listing, info and record commands against simulated encoders and checks the
 * exit code, the text on both streams and the files left on disk. A test builds a SimulatedDevices
 * and hands its context with a lambda to run(), which builds a DeviceRun over string streams and
 * returns what came out. Recordings are judged against sentBytes(), the simulator's own account of
 * each unit's stream. run() blocks until the command ends, so whatever must happen meanwhile, such
 * as a replug or a stop, comes from a thread started before it and joined after it.
 */
#include "device_run.h"
#include "console/json_text.h"
#include "simulated_devices.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tsrec {
namespace {

using test::readBytes;
using test::SimulatedDevices;
using test::TempFolder;
using test::UnitSetup;
using test::writeFile;

// Three devices, two of them twins, each with its own stream.
const std::vector<UnitSetup> kStudio = {{"Simulated Encoder"}, {"Simulated Encoder"}, {"Studio B"}};

// Ticks of 20 ms and a settle time of 50 ms keep a test to fractions of a second. The other values
// stay at their defaults; a test that needs another one changes it in its own copy.
DeviceRunConfig quick() {
    DeviceRunConfig config;
    config.session.tickSeconds = 0.02;
    config.settleSeconds = 0.05;
    return config;
}

// What one command left behind, copied out of the streams once the call has returned.
struct Outcome {
    int code;
    std::string out, err;
};

// Suits output with parts that differ from run to run, such as ids, measured durations and
// temporary paths; messages without such parts can be compared whole.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The call receives the DeviceRun and returns the command's exit code. With stop left null nothing
// outside can end the command, so it must end by itself, through its time limit or a refusal; a
// test that clears the time limit has to pass its own MainWait.
template <typename Call>
Outcome run(DeviceContext &context, Call call, MainWait *stop = nullptr, DeviceRunConfig config = quick()) {
    // The wait and the streams are declared before the DeviceRun that is given them, so they are
    // destroyed after it.
    MainWait own;
    std::ostringstream out, err;
    DeviceRun devices(context, stop ? *stop : own, out, err, false, std::move(config));
    const int code = call(devices);
    return {code, out.str(), err.str()};
}

// Each text must be one that parse accepts, because its selector is dereferenced without a check.
// Refused texts are tested on parse itself, not through here.
std::vector<DeviceSelector> selectors(const std::vector<std::string> &texts) {
    std::vector<DeviceSelector> result;
    result.reserve(texts.size());
    for (const std::string &text : texts) result.push_back(*DeviceSelector::parse(text).selector);
    return result;
}

// The output may hold {device}, which the tests with several devices use to give each its own
// file. The wait of 5 s is an upper bound for a device to appear; the recording time is counted by
// seconds alone, 0.2 s unless the test asks for more.
RecordOptions recording(const std::string &output, const std::vector<std::string> &devices, double seconds = 0.2) {
    RecordOptions options;
    options.output = output;
    options.seconds = seconds;
    options.waitSeconds = 5;
    options.devices = selectors(devices);
    return options;
}

TEST(DeviceRun, ListsTheDevicesWithTheirIndexTwinsAndIds) {
    SimulatedDevices studio(kStudio);
    DevicesOptions options;
    const Outcome table = run(studio.context(), [&](DeviceRun &r) { return r.devices(options); });
    EXPECT_EQ(table.code, kExitSuccess) << table.err;
    EXPECT_TRUE(contains(table.out, "INDEX  ID")) << table.out;
    // The name column is as wide as its longest label: 'Simulated Encoder #1' has 20 characters
    // and two spaces follow, so 'Studio B' with its 8 is padded by 14. The ids are not compared,
    // since they depend on which contexts ran earlier.
    EXPECT_TRUE(contains(table.out, "Simulated Encoder #1  unknown\n")) << table.out;
    EXPECT_TRUE(contains(table.out, "Simulated Encoder #2  unknown\n")) << table.out;
    EXPECT_TRUE(contains(table.out, "Studio B              unknown\n")) << table.out;
    EXPECT_EQ(table.err, "");
    options.json = true;
    const Outcome json = run(studio.context(), [&](DeviceRun &r) { return r.devices(options); });
    EXPECT_EQ(json.code, kExitSuccess) << json.err;
    EXPECT_TRUE(contains(json.out, "\"selector\": \"Simulated Encoder#2\", \"file_name\": \"Simulated_Encoder-2\""))
        << json.out;
    EXPECT_TRUE(contains(json.out, "\"index\": 2, ")) << json.out;
}

// Finding nothing is still a success here. Standard output holds a valid empty JSON array for a
// program to parse, and the hint for the user goes to standard error only.
TEST(DeviceRun, AnEmptyListWaitsAndSaysSo) {
    SimulatedDevices none({});
    DevicesOptions options;
    options.waitSeconds = 0.1;
    options.json = true;
    const Outcome listed = run(none.context(), [&](DeviceRun &r) { return r.devices(options); });
    EXPECT_EQ(listed.code, kExitSuccess);
    EXPECT_EQ(listed.out, "[]\n");
    EXPECT_EQ(listed.err, "tsrec: no encoder device found within 0.1 s (is it connected? --wait gives it longer)\n");
}

TEST(DeviceRun, RecordsTheSecondTwinByItsOrdinal) {
    TempFolder folder;
    const std::string path = folder.file("second.ts");
    SimulatedDevices studio(kStudio);
    const Outcome recorded =
        run(studio.context(), [&](DeviceRun &r) { return r.record(recording(path, {"Simulated Encoder#2"})); });
    ASSERT_EQ(recorded.code, kExitSuccess) << recorded.err;
    // Ordinals count from 1 and the simulator's units from 0, so '#2' is unit 1.
    const std::vector<std::uint8_t> sent = studio.sentBytes(1);
    // Without this check an empty file would equal an empty stream, and the comparison below would
    // pass with nothing recorded.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(readBytes(path), sent);
    EXPECT_TRUE(studio.sentBytes(0).empty()) << "the first twin was not to be recorded";
    EXPECT_TRUE(contains(recorded.err, "tsrec: device: Simulated Encoder (#2 of 2, id ")) << recorded.err;
    EXPECT_TRUE(contains(recorded.err, ", --device 'Simulated Encoder#2')\n")) << recorded.err;
    EXPECT_TRUE(contains(recorded.err, "tsrec: recorded ")) << recorded.err;
}

TEST(DeviceRun, ANameOfSeveralDevicesIsRefusedWithTheCandidates) {
    TempFolder folder;
    const std::string path = folder.file("which.ts");
    SimulatedDevices studio(kStudio);
    const Outcome refused =
        run(studio.context(), [&](DeviceRun &r) { return r.record(recording(path, {"Simulated Encoder"})); });
    EXPECT_EQ(refused.code, kExitFailure);
    // Only the two units that fit are offered, not Studio B. The lines carry an index and a
    // selector but no id, so the whole text can be compared.
    EXPECT_EQ(refused.err,
              "tsrec: --device 'Simulated Encoder' fits 2 devices; choose one by its index or NAME#N:\n"
              "  0  Simulated Encoder #1 (--device 'Simulated Encoder#1')\n"
              "  1  Simulated Encoder #2 (--device 'Simulated Encoder#2')\n");
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing recorded, nothing left";
}

TEST(DeviceRun, ASelectorThatFitsNoneWaitsThenListsTheDevices) {
    InfoOptions options;
    options.waitSeconds = 0.2;
    {
        // Gone before the next one: one simulator's class is registered at a time.
        SimulatedDevices studio(kStudio);
        // A name nobody has and an index past the end are treated alike. With three devices the
        // indexes are 0 to 2, so '3' is waited for in case a fourth arrives, and only then
        // refused.
        for (const char *text : {"Studio C", "3"}) {
            options.devices = selectors({text});
            const Outcome missing = run(studio.context(), [&](DeviceRun &r) { return r.info(options); });
            EXPECT_EQ(missing.code, kExitFailure);
            EXPECT_EQ(missing.err, std::string("tsrec: no device fits --device '") + text +
                                       "' within 0.2 s; the devices attached:\n"
                                       "  0  Simulated Encoder #1 (--device 'Simulated Encoder#1')\n"
                                       "  1  Simulated Encoder #2 (--device 'Simulated Encoder#2')\n"
                                       "  2  Studio B (--device 'Studio B')\n");
            EXPECT_EQ(missing.out, "");
        }
    }
    SimulatedDevices none({});
    // The options still hold the selector '3' from the loop's last round. With no device attached
    // the message speaks of that alone and does not name the selector.
    const Outcome nothing = run(none.context(), [&](DeviceRun &r) { return r.info(options); });
    EXPECT_EQ(nothing.err, "tsrec: no encoder device found within 0.2 s (is it connected? --wait gives it longer)\n");
}

TEST(DeviceRun, TwoSelectorsOfOneDeviceAreRefused) {
    TempFolder folder;
    SimulatedDevices studio(kStudio);
    const Outcome refused = run(studio.context(), [&](DeviceRun &r) {
        // Index 2 of kStudio is Studio B, so both selectors lead to the same unit. Duplicates are
        // found by the device selected, not by comparing the selectors' texts.
        return r.record(recording(folder.file("{device}.ts"), {"2", "Studio B"}));
    });
    EXPECT_EQ(refused.code, kExitFailure);
    EXPECT_EQ(refused.err, "tsrec: --device '2' and --device 'Studio B' both select Studio B; give each device once\n");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(DeviceRun, SeveralDevicesEachToItsOwnFileWithItsOwnSummary) {
    TempFolder folder;
    SimulatedDevices studio(kStudio);
    const Outcome recorded =
        run(studio.context(), [&](DeviceRun &r) { return r.record(recording(folder.file("{device}.ts"), {"all"})); });
    ASSERT_EQ(recorded.code, kExitSuccess) << recorded.err;
    // Both arrays are in unit order, so one number picks the stream, the file and the label. The
    // file name has its ordinal even for the single Studio B, while the label shows one only where
    // a name is shared.
    const char *files[] = {"Simulated_Encoder-1.ts", "Simulated_Encoder-2.ts", "Studio_B-1.ts"};
    const char *labels[] = {"Simulated Encoder #1", "Simulated Encoder #2", "Studio B"};
    for (int unit = 0; unit < 3; ++unit) {
        const std::vector<std::uint8_t> sent = studio.sentBytes(unit);
        ASSERT_FALSE(sent.empty()) << files[unit];
        EXPECT_EQ(readBytes(folder.file(files[unit])), sent) << files[unit];
        EXPECT_TRUE(contains(recorded.err, std::string("tsrec: ") + labels[unit] + ": recorded ")) << recorded.err;
        EXPECT_TRUE(contains(recorded.err, std::string(" s to ") + folder.file(files[unit]) + "\n")) << recorded.err;
    }
}

// --status and --log with {device}: a file of each device's own, as its
// output is; one file written by all of them at once would be garbage.
TEST(DeviceRun, TheFilesThatFollowARecordingAreEachDevicesOwn) {
    TempFolder folder;
    SimulatedDevices studio(kStudio);
    // The first twin is left out, yet the second one's files still end in -2: the number is the
    // device's ordinal among its name, not its place in the selection.
    RecordOptions options = recording(folder.file("{device}.ts"), {"Simulated Encoder#2", "Studio B"});
    options.statusPath = folder.file("{device}.json");
    options.logPath = folder.file("{device}.log");
    const Outcome recorded = run(studio.context(), [&](DeviceRun &r) { return r.record(options); });
    ASSERT_EQ(recorded.code, kExitSuccess) << recorded.err;
    for (const char *name : {"Simulated_Encoder-2", "Studio_B-1"}) {
        const std::string status = test::readFile(folder.file(std::string(name) + ".json"));
        // The status file is JSON, so the expected path goes through jsonString as well; a
        // backslash or a quote in it would otherwise not match. The log below has the path as it
        // is.
        EXPECT_TRUE(contains(status, std::string("\"output\":") + jsonString(folder.file(std::string(name) + ".ts"))))
            << name << ": " << status;
        EXPECT_TRUE(contains(test::readFile(folder.file(std::string(name) + ".log")),
                             " s to " + folder.file(std::string(name) + ".ts")))
            << name;
    }
}

// In a pipe or a file each device's progress is a line of its own, named.
TEST(DeviceRun, PlainProgressNamesEachDevice) {
    TempFolder folder;
    SimulatedDevices studio(kStudio);
    DeviceRunConfig config = quick();
    // A line every 0.05 s over a recording of 0.5 s leaves room for several per device, so one
    // late tick does not matter.
    config.session.plainProgressSeconds = 0.05;
    const Outcome recorded = run(
        studio.context(),
        [&](DeviceRun &r) {
            return r.record(recording(folder.file("{device}.ts"), {"1", "2"}, 0.5));
        },
        nullptr, config);
    ASSERT_EQ(recorded.code, kExitSuccess) << recorded.err;
    // The leading newline is part of the check: the progress must begin a line of its own. The
    // time reads 0:00 because the recording stays under one second.
    EXPECT_TRUE(contains(recorded.err, "\nSimulated Encoder #2: recording 0:00  ")) << recorded.err;
    EXPECT_TRUE(contains(recorded.err, "\nStudio B: recording 0:00  ")) << recorded.err;
}

TEST(DeviceRun, ADeviceThatLeavesEndsOnlyItsOwnRecording) {
    TempFolder folder;
    SimulatedDevices studio(kStudio);
    // Set before the run and counted in the unit's own packets, so the removal comes in
    // mid-recording however fast the machine is.
    studio.removeAfterPackets(1, 300);
    // Long enough for the removal to come well before the end.
    const Outcome recorded = run(studio.context(), [&](DeviceRun &r) {
        return r.record(recording(folder.file("{device}.ts"), {"Simulated Encoder#1", "Simulated Encoder#2"}, 1.5));
    });
    // One device that fails makes the whole command fail, even though the other one recorded for
    // its full time.
    EXPECT_EQ(recorded.code, kExitFailure);
    EXPECT_TRUE(
        contains(recorded.err, "tsrec: Simulated Encoder #2: the encoder device was removed; recording stopped\n"))
        << recorded.err;
    EXPECT_TRUE(contains(recorded.err, "tsrec: 1 of 2 devices did not record as asked: Simulated Encoder #2\n"))
        << recorded.err;
    // Units count from 0 and the file names from 1. The removed unit's file is compared too: what
    // it sent before it went must all have been written.
    for (int unit = 0; unit < 2; ++unit) {
        const std::string file = folder.file("Simulated_Encoder-" + std::to_string(unit + 1) + ".ts");
        EXPECT_EQ(readBytes(file), studio.sentBytes(unit)) << file;
    }
    // The other twin recorded on to the end.
    EXPECT_TRUE(contains(recorded.err, "tsrec: Simulated Encoder #1: recorded 1.5")) << recorded.err;
    // A transport stream packet has 188 bytes, so this is 56400 bytes: the twin that stayed
    // delivered at least as many packets as the other was allowed before it left.
    EXPECT_GE(studio.sentBytes(0).size(), 300u * 188);
}

TEST(DeviceRun, ADeviceThatLeftBeforeItWasOpenedIsWaitedForAgainAsANewDevice) {
    TempFolder folder;
    const std::string path = folder.file("back.ts");
    SimulatedDevices studio({{"Studio B"}});
    // The unit is gone before the command starts, so the recording has to begin with a wait for
    // it. It returns after about 200 ms, well within the 5 s that recording() allows.
    studio.sim().removeDevice(0, sim::kDeviceGone);
    std::thread replug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        studio.sim().replugDevice(0);
    });
    const Outcome recorded =
        run(studio.context(), [&](DeviceRun &r) { return r.record(recording(path, {"Studio B"})); });
    // Joined before the ASSERT, because a failed ASSERT returns from the test at once, and
    // destroying a thread that is still joinable ends the program.
    replug.join();
    ASSERT_EQ(recorded.code, kExitSuccess) << recorded.err;
    EXPECT_EQ(readBytes(path), studio.sentBytes(0));
    // Its first arrival had id 1 (or later, should another context have
    // run first): the one recorded is a later id.
    EXPECT_TRUE(contains(recorded.err, "tsrec: device: Studio B (id ")) << recorded.err;
}

// --reconnect over --device: the same selector finds the unit that came
// back, under its new id, and the recording goes on into the same file.
TEST(DeviceRun, AReconnectWaitsForTheDeviceItsSelectorFits) {
    TempFolder folder;
    const std::string path = folder.file("night.ts");
    SimulatedDevices studio({{"Simulated Encoder"}, {"Simulated Encoder"}});
    MainWait stop;
    std::thread unplug([&] {
        // The unit is pulled only after 300 packets, so there is a first part to be continued. The
        // count runs on across the replug, which is why the second wait asks for 600.
        studio.waitForPackets(1, 300);
        studio.sim().removeDevice(1, sim::kDeviceGone);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        studio.sim().replugDevice(1);
        // Once the new object delivers as much again, enough.
        studio.waitForPackets(1, 600);
        stop.requestStop();
    });
    RecordOptions options = recording(path, {"Simulated Encoder#2"});
    // Without a time limit the recording ends only when the thread asks for a stop. That stop must
    // reach this command, so the test passes its own MainWait to run().
    options.seconds.reset();
    options.reconnect.enabled = true;
    options.reconnect.delaySeconds = 0.05;
    options.reconnect.timeoutSeconds = 20;
    const Outcome recorded = run(
        studio.context(), [&](DeviceRun &r) { return r.record(options); }, &stop);
    unplug.join();
    EXPECT_EQ(recorded.code, kExitSuccess) << recorded.err;
    EXPECT_TRUE(contains(recorded.err, "waiting for Simulated Encoder (--device 'Simulated Encoder#2') to come back"))
        << recorded.err;
    const std::vector<std::uint8_t> file = readBytes(path), sent = studio.sentBytes(1);
    EXPECT_EQ(file.size(), sent.size()) << recorded.err;
    // Compared inside EXPECT_TRUE, so a failure prints the short note and not two long byte
    // vectors; the sizes above already show how much is missing or repeated.
    EXPECT_TRUE(file == sent) << "both objects' bytes, in order";
    EXPECT_TRUE(studio.sentBytes(0).empty()) << "the other twin was not to be recorded";
}

// The device's input events are the library's console lines: kept off
// standard output, shown with -v, as without --device.
TEST(DeviceRun, TheLibrarysLinesShowWithVerboseAndNeverOnStandardOutput) {
    TempFolder folder;
    SimulatedDevices studio(kStudio);
    std::thread event([&] {
        // Waiting for packets of unit 2 makes sure that the recording is under way when the event
        // fires; an event before that might not be seen by it.
        studio.waitForPackets(2, 100);
        studio.sim().inputEvent(2, sim::InputEvent::ScanningChanged);
    });
    RecordOptions options = recording(folder.file("b.ts"), {"Studio B"}, 0.5);
    options.verbose = true;
    const Outcome recorded = run(studio.context(), [&](DeviceRun &r) { return r.record(options); });
    event.join();
    EXPECT_EQ(recorded.code, kExitSuccess) << recorded.err;
    EXPECT_TRUE(contains(recorded.err, "library: InputConnectorScanningChanged!\n")) << recorded.err;
    EXPECT_EQ(recorded.out, "");
}

TEST(DeviceRun, InfoReportsOnTheDeviceChosen) {
    SimulatedDevices studio(kStudio);
    InfoOptions options;
    options.devices = selectors({"Studio B"});
    const Outcome reported = run(studio.context(), [&](DeviceRun &r) { return r.info(options); });
    EXPECT_EQ(reported.code, kExitSuccess) << reported.err;
    const std::vector<std::string> lines = studio.reportLines();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 can match only at the very start, so this asks whether the report's
    // first line begins with 'DisplayMode: '.
    EXPECT_EQ(lines.front().rfind("DisplayMode: ", 0), 0u) << lines.front();
    EXPECT_TRUE(contains(reported.err, "tsrec: device: Studio B (id ")) << reported.err;
    EXPECT_TRUE(contains(reported.err, "tsrec: settings:\n  frame rate:     25 fps\n")) << reported.err;
}

TEST(DeviceRun, SettingsGoToEveryDeviceRecorded) {
    TempFolder folder;
    SimulatedDevices studio(kStudio);
    // Units 0 and 2, one chosen by index and one by name. Unit 1 has the same name as unit 0 and
    // shows that the settings do not spread to a twin.
    RecordOptions options = recording(folder.file("{device}.ts"), {"0", "Studio B"});
    options.settings.videoBitrate = 5000000;
    const Outcome recorded = run(studio.context(), [&](DeviceRun &r) { return r.record(options); });
    ASSERT_EQ(recorded.code, kExitSuccess) << recorded.err;
    EXPECT_EQ(studio.current(0).videoBitrate, 5000000);
    EXPECT_EQ(studio.current(2).videoBitrate, 5000000);
    EXPECT_NE(studio.current(1).videoBitrate, 5000000) << "the twin not chosen stays as it was";
}

TEST(DeviceRun, AStopFromOutsideEndsEveryRecordingInOrder) {
    TempFolder folder;
    SimulatedDevices studio(kStudio);
    MainWait stop;
    std::thread ctrlC([&] {
        // Both recorded units must have delivered before the stop comes, or one of the files could
        // be empty and its comparison would show little.
        studio.waitForPackets(0, 200);
        studio.waitForPackets(2, 200);
        stop.requestStop();
    });
    RecordOptions options = recording(folder.file("{device}.ts"), {"Simulated Encoder#1", "Studio B"});
    options.seconds.reset();
    const Outcome recorded = run(
        studio.context(), [&](DeviceRun &r) { return r.record(options); }, &stop);
    ctrlC.join();
    // A stop on request is a normal end, not a failure, and what was sent up to then is in the
    // files.
    EXPECT_EQ(recorded.code, kExitSuccess) << recorded.err;
    EXPECT_EQ(readBytes(folder.file("Simulated_Encoder-1.ts")), studio.sentBytes(0));
    EXPECT_EQ(readBytes(folder.file("Studio_B-1.ts")), studio.sentBytes(2));
}

TEST(DeviceRun, AnExistingFileIsRefusedBeforeAnyDeviceIsOpened) {
    TempFolder folder;
    // Only the last of the three outputs exists. The first two could be created, so the test
    // passes only if all the names are checked before the first device starts.
    writeFile(folder.file("Studio_B-1.ts"), "earlier");
    SimulatedDevices studio(kStudio);
    const Outcome refused =
        run(studio.context(), [&](DeviceRun &r) { return r.record(recording(folder.file("{device}.ts"), {"all"})); });
    EXPECT_EQ(refused.code, kExitFailure);
    EXPECT_TRUE(contains(refused.err, "Studio_B-1.ts already exists; add --force to replace it\n")) << refused.err;
    EXPECT_EQ(test::readFile(folder.file("Studio_B-1.ts")), "earlier");
    EXPECT_FALSE(std::filesystem::exists(folder.file("Simulated_Encoder-1.ts")));
    for (int unit = 0; unit < 3; ++unit) EXPECT_EQ(studio.sim().startCalls(unit), 0);
}

TEST(DeviceRun, WatchTellsOfArrivalsRemovalsAndTheNewIdOfAReturn) {
    SimulatedDevices studio({{"Studio B"}});
    std::thread replug([&] {
        studio.waitForPackets(0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The replug alone makes both later events: the removal of the old device and the arrival
        // of the new one. The watch of 0.6 s leaves time for them after the pause of 100 ms.
        studio.sim().replugDevice(0);
    });
    DevicesOptions options;
    options.watch = true;
    options.seconds = 0.6;
    const Outcome watched = run(studio.context(), [&](DeviceRun &r) { return r.devices(options); });
    replug.join();
    EXPECT_EQ(watched.code, kExitSuccess) << watched.err;
    std::istringstream lines(watched.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // An ASSERT, since the lines below index three entries and must not run with fewer.
    ASSERT_EQ(got.size(), 3u) << watched.out;
    EXPECT_EQ(got[0].rfind("arrived  Studio B (id ", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind("removed  Studio B (id ", 0), 0u) << got[1];
    EXPECT_EQ(got[2].rfind("arrived  Studio B (id ", 0), 0u) << got[2];
    // 'arrived  Studio B (id ' and 'removed  Studio B (id ' are both 22 characters long, so the id
    // starts at position 22 and runs to the first comma. The lambda fits this device name only.
    const auto id = [](const std::string &line) { return line.substr(22, line.find(',') - 22); };
    EXPECT_EQ(id(got[0]), id(got[1]));
    EXPECT_NE(id(got[0]), id(got[2])) << "a device that comes back is a new id";
}

}  // namespace
}  // namespace tsrec
