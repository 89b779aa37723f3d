#include "session.h"
#include "console.h"
#include "looped_stream.h"
#include "output/file.h"
#include "packet.h"
#include "sample.h"
#include "simulated_device.h"
#include "temp_folder.h"
#include "test_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace tsrec {
namespace {

using test::DeviceSetup;
using test::diskFullMessage;
using test::readBytes;
using test::readFile;
using test::SimulatedDevice;
using test::TempFolder;
using test::TestOutput;
using test::withoutDevice;
using test::writeFile;

// Short runs: the devices stream as fast as they can, so a fraction of a
// second is thousands of packets.
SessionConfig quick() {
    SessionConfig config;
    config.tickSeconds = 0.02;
    config.removalSeconds = 0.2;
    return config;
}

struct Outcome {
    int code;
    std::string err;
};

// A session on `encoder` that nothing stops from outside, running `call`.
template <typename Call>
Outcome runSession(Library &encoder, SessionConfig config, Call call) {
    MainWait mainWait;
    std::ostringstream err;
    Session session(encoder, mainWait, err, false, std::move(config));
    const int code = call(session);
    return {code, err.str()};
}

Outcome record(Library &encoder, const RecordOptions &options, SessionConfig config = quick()) {
    return runSession(encoder, std::move(config), [&](Session &session) { return session.record(options); });
}

Outcome info(Library &encoder, const InfoOptions &options = InfoOptions{}) {
    return runSession(encoder, quick(), [&](Session &session) { return session.info(options); });
}

RecordOptions options(const std::string &path, double seconds = 0.2) {
    RecordOptions o;
    o.output = path;
    o.seconds = seconds;
    o.waitSeconds = 5;
    return o;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// What a session writes, readable while it runs.
class SharedLog final : public std::stringbuf {
public:
    std::string text() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return str();
    }
    // Waits (bounded) until the text holds `part`.
    bool waitFor(const std::string &part) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!contains(text(), part)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

protected:
    std::streamsize xsputn(const char *text, std::streamsize count) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return std::stringbuf::xsputn(text, count);
    }
    int_type overflow(int_type c) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return std::stringbuf::overflow(c);
    }

private:
    std::recursive_mutex mutex_;  // xsputn may call overflow
};

TEST(Session, RecordsEveryByteTheDeviceSentAndSummarisesACleanStream) {
    TempFolder folder;
    const std::string path = folder.file("capture.ts");
    {
        // Gone before the next one: one simulator's class is registered at a time.
        SimulatedDevice files;
        ASSERT_EQ(record(files, options(path)).code, kExitSuccess);
        EXPECT_EQ(files.batchLatency(), 0) << "a file takes full batches";
    }
    std::filesystem::remove(path);
    SimulatedDevice encoder;
    const Outcome run = record(encoder, options(path));
    EXPECT_EQ(run.code, kExitSuccess) << run.err;

    const std::vector<std::uint8_t> sent = encoder.sentBytes();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(readBytes(path), sent);  // the final batch from stopCapture included
    EXPECT_EQ(encoder.startCalls(), 1);
    EXPECT_EQ(encoder.stopCalls(), 1);
    EXPECT_FALSE(encoder.running());
    EXPECT_TRUE(contains(run.err, "tsrec: device: Simulated Encoder (the first one found)\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "recorded ")) << run.err;
    EXPECT_TRUE(contains(run.err, "  written:        " + std::to_string(sent.size()) + " bytes")) << run.err;
    EXPECT_TRUE(contains(run.err, "  TS packets:     " + std::to_string(sent.size() / 188) + "\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "  stream errors:  0\n")) << run.err;
}

// What a damaged link did to the stream, found by laying what the device
// delivered over the sample as it loops undamaged: the packets missing from
// it, and the packets that came flagged.
struct Damage {
    std::uint64_t lost = 0;
    std::uint64_t gaps = 0;     // losses a later packet of the same PID shows
    std::uint64_t flagged = 0;  // transport error flags
    bool aligned = false;
};

Damage damageOf(const std::vector<std::uint8_t> &delivered) {
    const sim::ByteView sample = sim::sampleStream();
    sim::LoopedStream undamaged(sample.data, sample.size);
    Damage damage;
    std::vector<bool> gapOpen(8192, false);
    const std::size_t packets = delivered.size() / 188;
    // A stop passes over the packets of the PIDs whose units are complete;
    // far more than those means the two no longer match.
    const std::uint64_t limit = packets * 2 + undamaged.packetsPerLoop();
    std::uint64_t taken = 0;
    for (std::size_t at = 0; at < packets; ++at) {
        std::array<std::uint8_t, 188> got{};
        std::copy_n(delivered.begin() + static_cast<std::ptrdiff_t>(at * 188), 188, got.begin());
        if (ts::transportError(got.data())) ++damage.flagged;
        got[1] &= 0x7F;
        for (;;) {
            if (++taken > limit) return damage;
            std::array<std::uint8_t, 188> expected{};
            undamaged.take(expected.data(), 1);
            const std::uint16_t pid = ts::pid(expected.data());
            const bool counted = pid != ts::kNullPid && ts::hasPayload(expected.data());
            if (expected == got) {
                if (counted && gapOpen[pid]) ++damage.gaps;
                gapOpen[pid] = false;
                break;
            }
            ++damage.lost;
            if (counted) gapOpen[pid] = true;
        }
    }
    damage.aligned = true;
    return damage;
}

TEST(Session, CountsWhatIsWrongWithTheStream) {
    TempFolder folder;
    DeviceSetup setup;
    setup.dropEvery = 100;
    setup.corruptEvery = 250;
    SimulatedDevice encoder(setup);
    // Longer than the other runs: a loaded machine delivers far fewer packets.
    const Outcome run = record(encoder, options(folder.file("c.ts"), 0.5));
    EXPECT_EQ(run.code, kExitSuccess) << run.err;  // the device's faults, faithfully recorded
    const std::vector<std::uint8_t> sent = encoder.sentBytes();
    // Enough for two of each fault; how many more is up to the machine's speed.
    ASSERT_GT(sent.size() / 188, 520u);
    const Damage damage = damageOf(sent);
    ASSERT_TRUE(damage.aligned) << "the recording is not the sample with packets left out";
    ASSERT_GE(damage.lost, 2u);
    ASSERT_GE(damage.flagged, 2u);
    const std::string expected = "  stream errors:  " + std::to_string(damage.gaps + damage.flagged) +
                                 " (sync losses 0, continuity errors " + std::to_string(damage.gaps) +
                                 ", transport error flags " + std::to_string(damage.flagged) + ")\n";
    EXPECT_TRUE(contains(run.err, expected)) << "expected " << expected << run.err;
    EXPECT_TRUE(contains(run.err, "  TS packets:     " + std::to_string(sent.size() / 188) + "\n")) << run.err;
}

TEST(Session, RefusesAnExistingFileBeforeTouchingTheDevice) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    SimulatedDevice encoder;
    const Outcome run = record(encoder, options(path));
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_EQ(run.err, "tsrec: " + path + " already exists; add --force to replace it\n");
    EXPECT_EQ(readFile(path), "earlier recording");
    EXPECT_FALSE(encoder.running());
    EXPECT_EQ(encoder.startCalls(), 0);
}

TEST(Session, ForceReplacesTheFileWithTheNewRecordingOnly) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, std::string(1 << 20, 'x'));  // longer than the recording
    SimulatedDevice encoder;
    RecordOptions o = options(path, 0.05);
    o.force = true;
    const Outcome run = record(encoder, o);
    EXPECT_EQ(run.code, kExitSuccess) << run.err;
    EXPECT_EQ(readBytes(path), encoder.sentBytes());
}

TEST(Session, RefusesAFolderItCannotWriteIn) {
    TempFolder folder;
    SimulatedDevice encoder;
    const std::string path = folder.file("no-such-folder/c.ts");
    const Outcome run = record(encoder, options(path));
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_TRUE(contains(run.err, "tsrec: cannot write " + path + ": ")) << run.err;
    EXPECT_FALSE(encoder.running());
    EXPECT_EQ(encoder.startCalls(), 0);
}

// Failures before capture starts: the message, exit 1, and no file left.
TEST(Session, FailuresBeforeCaptureLeaveNoFileBehind) {
    struct Case {
        const char *name;
        DeviceSetup setup;
        std::optional<sim::Op> failing;  // with E_FAIL
        sim::FourCC property;            // its property (0: any)
        SettingsRequest settings;
        const char *message;
        int startCalls;
    };
    DeviceSetup noSdk;
    noSdk.classRegistered = false;
    DeviceSetup noDevice;
    noDevice.name.reset();
    SettingsRequest refusedFps;
    refusedFps.fps = 60;
    const Case cases[] = {
        {"no SDK", noSdk, {}, 0, {}, "tsrec: the encoder software is not installed (class not registered); install", 0},
        {"no device", noDevice, {}, 0, {}, "tsrec: no encoder device found within 0.2 s", 0},
        {"start fails",
         {},
         sim::Op::InputStart,
         0,
         {},
         "tsrec: the encoder did not start capturing (HRESULT 0x80004005)",
         1},
        {"setting refused",
         {},
         sim::Op::CopySetInt,
         tsr::sdk::kPropFrameRate,
         refusedFps,
         "tsrec: the encoder refused --fps 60; nothing was recorded",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.file("c.ts");
        SimulatedDevice encoder(c.setup);
        if (c.failing) encoder.sim().fail(*c.failing, sim::Fault::always(E_FAIL).onProperty(c.property));
        RecordOptions o = options(path);
        o.waitSeconds = 0.2;
        o.settings = c.settings;
        const Outcome run = record(encoder, o);
        EXPECT_EQ(run.code, kExitFailure);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(encoder.startCalls(), c.startCalls);
        EXPECT_FALSE(encoder.running());
    }
}

TEST(Session, FailureBeforeCaptureLeavesAFileToBeReplacedAsItWas) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    SimulatedDevice encoder(withoutDevice());
    RecordOptions o = options(path);
    o.force = true;
    o.waitSeconds = 0;
    EXPECT_EQ(record(encoder, o).code, kExitFailure);
    EXPECT_EQ(readFile(path), "earlier recording");
}

TEST(Session, AppliesTheGivenSettingsAndKeepsTheOthers) {
    TempFolder folder;
    SimulatedDevice encoder;
    RecordOptions o = options(folder.file("c.ts"), 0.05);
    o.settings.fps = 50;
    o.settings.videoBitrate = 8000000;
    const Outcome run = record(encoder, o);
    EXPECT_EQ(run.code, kExitSuccess) << run.err;
    EXPECT_TRUE(contains(run.err, "tsrec: settings applied: --bitrate 8000000 --fps 50\n")) << run.err;
    const EncodingSetting now = encoder.current();
    EXPECT_EQ(now.framerateCode, TSRECORDER_FRAMERATE_50P);
    EXPECT_EQ(now.videoBitrate, 8000000);
    EXPECT_EQ(now.audioBitrate, 192000);
    EXPECT_EQ(now.bFrames, 1);
    EXPECT_EQ(now.cabac, 1);
    EXPECT_EQ(encoder.settingWrites(), 1);
}

// The device takes all or nothing; the library's refusal line names the
// option, tsrec writes once and the device stays as it was.
TEST(Session, NamesTheRefusedSettingAmongSeveralAndLeavesTheDeviceAsItWas) {
    struct Case {
        SettingsRequest request;
        const char *blamed;
        const char *libraryLine;
    };
    SettingsRequest badAudio;
    badAudio.videoBitrate = 8000000;
    badAudio.fps = 30;
    badAudio.audioBitrate = 100000;
    SettingsRequest badVideo;
    badVideo.videoBitrate = 50000000;
    badVideo.audioBitrate = 128000;
    for (const Case &c : {Case{badAudio, "--audio-bitrate 100000", "Unable to set audio bitrate to: 100000"},
                          Case{badVideo, "--bitrate 50000000", "Unable to set bitrate"}}) {
        SCOPED_TRACE(c.blamed);
        TempFolder folder;
        SimulatedDevice encoder;
        const EncodingSetting before = encoder.current();
        RecordOptions o = options(folder.file("c.ts"));
        o.settings = c.request;
        const Outcome run = record(encoder, o);
        EXPECT_EQ(run.code, kExitFailure);
        EXPECT_TRUE(contains(run.err, std::string("tsrec: the encoder refused ") + c.blamed +
                                          "; nothing was recorded\n  library: " + c.libraryLine + "\n"))
            << run.err;
        EXPECT_EQ(encoder.settingWrites(), 1);
        const EncodingSetting after = encoder.current();
        EXPECT_EQ(after.framerateCode, before.framerateCode);
        EXPECT_EQ(after.videoBitrate, before.videoBitrate);
        EXPECT_EQ(after.audioBitrate, before.audioBitrate);
        EXPECT_EQ(encoder.startCalls(), 0);
    }
}

// Reading the settings or applying them failed: no option is blamed, and
// nothing unread is written back.
TEST(Session, SaysWhatFailedWhenNoValueWasRefused) {
    struct Case {
        const char *name;
        std::function<void(SimulatedDevice &)> fault;
        SettingsRequest request;
        std::string message;
        int writes;
    };
    SettingsRequest fps50;
    fps50.fps = 50;
    SettingsRequest bitrate8M;
    bitrate8M.videoBitrate = 8000000;
    SettingsRequest allUnread;  // every field the device can't read, given
    allUnread.fps = 50;
    allUnread.videoBitrate = 8000000;
    allUnread.cabac = true;
    allUnread.audioBitrate = 128000;
    const auto readsFail = [](SimulatedDevice &device) { device.sim().fail(sim::Op::ModeGetInt); };
    const auto noMode = [](SimulatedDevice &device) { device.sim().fail(sim::Op::InputEncodingMode); };
    const auto applyFails = [](SimulatedDevice &device) { device.sim().fail(sim::Op::InputApply); };
    const auto oddAudio = [](SimulatedDevice &device) {  // the device holds a value it would not take back
        device.sim().setIntProperty(device.device(), tsr::sdk::kPropAudioBitrate, 100000);
    };
    const Case cases[] = {
        {"reads fail", readsFail, fps50,
         "tsrec: cannot read the encoder's current video bitrate, entropy coding and audio bitrate, which would be "
         "written back with the settings given; nothing was changed or recorded (with --bitrate, --cabac and "
         "--audio-bitrate given too, nothing needs reading)\n  library: Setting size: 40bytes\n"
         "  library: Unable to retrieve fps: -2147467259\n",
         0},
        {"no mode", noMode, bitrate8M,
         "tsrec: cannot read the encoder's current settings, so they can't be changed; nothing was changed or "
         "recorded\n  library: Setting size: 40bytes\n",
         0},
        {"apply fails", applyFails, bitrate8M,
         "tsrec: the encoder took every value but failed to apply the settings --bitrate 8000000; nothing was "
         "changed or recorded\n  library: Unable to set new encoding mode!\n",
         1},
        {"own value", oddAudio, fps50,
         "tsrec: the encoder refused its own current audio bitrate (--audio-bitrate 100000) when it was written back "
         "with the settings given; nothing was changed or recorded\n",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        SimulatedDevice encoder;
        c.fault(encoder);
        const EncodingSetting before = encoder.current();
        RecordOptions o = options(folder.file("c.ts"));
        o.settings = c.request;
        const Outcome run = record(encoder, o);
        EXPECT_EQ(run.code, kExitFailure);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_FALSE(contains(run.err, "refused --")) << run.err;
        EXPECT_EQ(encoder.settingWrites(), c.writes);
        EXPECT_EQ(encoder.current().framerateCode, before.framerateCode);
        EXPECT_EQ(encoder.startCalls(), 0);
    }
    // Giving every value the device can't read needs none of them read.
    TempFolder folder;
    SimulatedDevice encoder;
    readsFail(encoder);
    RecordOptions o = options(folder.file("c.ts"), 0.05);
    o.settings = allUnread;
    const Outcome run = record(encoder, o);
    EXPECT_EQ(run.code, kExitSuccess) << run.err;
    EXPECT_EQ(encoder.current().framerateCode, TSRECORDER_FRAMERATE_50P);
}

// The library's console lines: not among tsrec's messages, on stderr with
// --verbose, and under the explanation when something failed.
TEST(Session, TheLibrarysLinesShowOnlyWhenAskedForOrWhenSomethingFailed) {
    TempFolder folder;
    {
        SimulatedDevice encoder;
        RecordOptions o = options(folder.file("quiet-library.ts"), 0.05);
        o.settings.fps = 50;
        const Outcome run = record(encoder, o);
        EXPECT_EQ(run.code, kExitSuccess) << run.err;
        EXPECT_FALSE(contains(run.err, "Setting size")) << run.err;
        EXPECT_FALSE(contains(run.err, "New setting applied")) << run.err;
    }
    {
        SimulatedDevice encoder;
        RecordOptions o = options(folder.file("verbose.ts"), 0.05);
        o.settings.fps = 50;
        o.verbose = true;
        const Outcome run = record(encoder, o);
        EXPECT_EQ(run.code, kExitSuccess) << run.err;
        EXPECT_TRUE(contains(run.err,
                             "library: Setting size: 40bytes\nlibrary: fps: 1697789296\n"
                             "library: New setting applied\ntsrec: settings applied: --fps 50\n"))
            << run.err;
    }
    for (const bool verbose : {false, true}) {
        DeviceSetup noSdk;
        noSdk.classRegistered = false;
        SimulatedDevice encoder(noSdk);
        RecordOptions o = options(folder.file("none.ts"), 0.05);
        o.verbose = verbose;
        const Outcome run = record(encoder, o);
        EXPECT_EQ(run.code, kExitFailure);
        const std::string explanation =
            "tsrec: the encoder software is not installed (class not registered); install the device's driver, or "
            "register simencoder.dll with regsvr32\n";
        // Shown once, all of them: as they came with --verbose, else as the detail.
        std::string expected = verbose ? "" : explanation;
        for (const char *line :
             {"-2147221164", "S_OK0", "REGDB_E_CLASSNOTREG-2147221164", "CLASS_E_NOAGGREGATION-2147221232",
              "E_NOINTERFACE-2147467262", "E_POINTER-2147467261", "Error initializing StreamingDrivers"})
            expected += std::string(verbose ? "" : "  ") + "library: " + line + "\n";
        EXPECT_TRUE(contains(run.err, expected)) << run.err;
        EXPECT_TRUE(contains(run.err, explanation)) << run.err;
        EXPECT_EQ(run.err.find("library: -2147221164\n"), run.err.rfind("library: -2147221164\n")) << run.err;
    }
    {
        // A start that fails later, installing the device notifications.
        SimulatedDevice encoder;
        encoder.sim().fail(sim::Op::DiscoveryInstall);
        const Outcome run = record(encoder, options(folder.file("install.ts"), 0.05));
        EXPECT_EQ(run.code, kExitFailure);
        EXPECT_EQ(run.err,
                  "tsrec: the encoder software started but would not report devices (HRESULT 0x80004005); reconnect "
                  "the device and try again, and if that does not help, reinstall the device's driver\n"
                  "  library: Unable to install device notifications: -2147467259\n");
    }
}

TEST(Session, QuietShowsOnlyErrors) {
    TempFolder folder;
    {
        SimulatedDevice encoder;
        RecordOptions o = options(folder.file("c.ts"), 0.1);
        o.quiet = true;
        o.settings.fps = 50;
        SessionConfig config = quick();
        config.plainProgressSeconds = 0;  // a progress line at every tick, were it shown
        const Outcome run = record(encoder, o, config);
        EXPECT_EQ(run.code, kExitSuccess);
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(encoder.sentBytes().empty());
    }

    RecordOptions refused = options(folder.file("d.ts"));
    refused.quiet = true;
    refused.settings.fps = 60;
    SimulatedDevice other;
    other.sim().fail(sim::Op::CopySetInt, sim::Fault::always(E_FAIL).onProperty(tsr::sdk::kPropFrameRate));  // no 60p
    const Outcome failed = record(other, refused);
    EXPECT_EQ(failed.code, kExitFailure);
    EXPECT_TRUE(contains(failed.err, "tsrec: the encoder refused --fps 60; nothing was recorded\n")) << failed.err;
    EXPECT_FALSE(contains(failed.err, "device:")) << failed.err;
}

// Ctrl+C, and the console closing, the user logging off or the system
// shutting down: the recording ends in order, with what was queued written
// and the summary, and says why.
TEST(Session, AStopFromOutsideEndsTheRecordingInOrder) {
    struct Case {
        StopCause cause;
        const char *message;
    };
    for (const Case &c : {Case{StopCause::Interrupt, "tsrec: stopping (Ctrl+C again aborts)\n"},
                          Case{StopCause::Close, "tsrec: the console is being closed: stopping\n"},
                          Case{StopCause::Logoff, "tsrec: the user is logging off: stopping\n"},
                          Case{StopCause::Shutdown, "tsrec: the system is shutting down: stopping\n"}}) {
        SCOPED_TRACE(c.message);
        TempFolder folder;
        const std::string path = folder.file("c.ts");
        SimulatedDevice encoder;
        MainWait mainWait;
        std::ostringstream err;
        Session session(encoder, mainWait, err, false, quick());
        RecordOptions o = options(path);
        o.seconds.reset();  // until stopped
        std::thread user([&] {
            encoder.waitForPackets(2000);
            mainWait.requestStop(c.cause);
        });
        const int code = session.record(o);
        user.join();
        EXPECT_EQ(code, kExitSuccess) << err.str();
        EXPECT_TRUE(contains(err.str(), c.message)) << err.str();
        EXPECT_TRUE(contains(err.str(), "  stream errors:  0\n")) << err.str();
        EXPECT_GE(encoder.sentPackets(), 2000u);
        EXPECT_EQ(encoder.stopCalls(), 1);
        EXPECT_EQ(readBytes(path), encoder.sentBytes());
    }
}

// An HLS recording that keeps two segments and deletes the others once no
// player can want them: the summary counts the files made and those
// deleted, and lists those left, each with the size it has on disk, the
// two listed and those that left the playlist shortly before the end.
// HLS is watched as it grows: its batches come within the live bound, so a
// segment is listed within about 10 ms of its end; plain segments take full
// batches, as files do.
TEST(Session, AnHlsRecordingGetsItsBatchesPromptlyPlainSegmentsFull) {
    for (const bool hls : {true, false}) {
        SCOPED_TRACE(hls);
        TempFolder folder;
        SimulatedDevice encoder;
        RecordOptions o = options(folder.file(hls ? "live.m3u8" : "rec-%03d.ts"), 0.05);
        if (!hls) o.segmentSeconds = 1;
        MainWait mainWait;
        std::ostringstream err;
        Session session(encoder, mainWait, err, false, quick());
        ASSERT_EQ(session.record(o), kExitSuccess) << err.str();
        EXPECT_EQ(encoder.batchLatency(), hls ? kLiveLatencyMs : 0);
    }
}

TEST(Session, AnHlsRecordingThatDeletesOldSegmentsListsThoseLeft) {
    TempFolder folder;
    SimulatedDevice encoder;
    MainWait mainWait;
    std::ostringstream err;
    Session session(encoder, mainWait, err, false, quick());
    RecordOptions o = options(folder.file("live.m3u8"));
    o.seconds.reset();  // until stopped, once the stream is about 10 s long
    o.segmentSeconds = 1;
    o.series.hls = {2, true};
    std::thread user([&] {
        encoder.waitForPackets(11000);
        mainWait.requestStop(StopCause::Interrupt);
    });
    const int code = session.record(o);
    user.join();
    ASSERT_EQ(code, kExitSuccess) << err.str();
    const std::string playlist = readFile(folder.file("live.m3u8"));
    const std::string tag = "#EXT-X-MEDIA-SEQUENCE:";
    ASSERT_NE(playlist.find(tag), std::string::npos) << playlist;
    const unsigned long long left = std::stoull(playlist.substr(playlist.find(tag) + tag.size()));
    ASSERT_GE(left, 5u) << playlist;
    std::vector<std::string> segments;
    for (const auto &entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().extension() != ".ts") continue;
        segments.push_back(entry.path().string());
        EXPECT_TRUE(contains(err.str(),
                             "\n    " + entry.path().string() + "  " + std::to_string(entry.file_size()) + " bytes\n"))
            << err.str();
    }
    const std::size_t remain = segments.size(), kept = remain - 2;
    ASSERT_GT(remain, 2u);
    ASSERT_LT(remain, left + 2);
    EXPECT_TRUE(contains(err.str(), "\n  files:          " + std::to_string(left + 2) + " made, " +
                                        std::to_string(left + 2 - remain) + " deleted after they left the playlist, " +
                                        std::to_string(remain) + " remain\n"))
        << err.str();
    EXPECT_TRUE(contains(err.str(), "\n  kept for now:   " + std::to_string(kept) + (kept == 1 ? " file" : " files") +
                                        " that left the playlist shortly before the end ("))
        << err.str();
    // Only those: the summary lists a file on a line of its own, indented.
    std::istringstream lines(err.str().substr(err.str().find("\n  files:")));
    std::size_t listed = 0;
    for (std::string line; std::getline(lines, line);) listed += line.rfind("    ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(listed, remain) << err.str();
}

TEST(Session, CtrlCWhileWaitingForTheDeviceStopsBeforeRecording) {
    TempFolder folder;
    const std::string path = folder.file("c.ts");
    SimulatedDevice encoder(withoutDevice());
    MainWait mainWait;
    mainWait.requestStop();
    std::ostringstream err;
    Session session(encoder, mainWait, err, false, quick());
    RecordOptions o = options(path);
    o.waitSeconds = 60;
    EXPECT_EQ(session.record(o), kExitFailure);
    EXPECT_TRUE(contains(err.str(), "tsrec: interrupted before recording started\n")) << err.str();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Session, RemovalOfTheDeviceEndsTheRecordingKeepingWhatCame) {
    TempFolder folder;
    const std::string path = folder.file("c.ts");
    DeviceSetup setup;
    setup.removedAfterPackets = 500;
    SimulatedDevice encoder(setup);
    RecordOptions o = options(path);
    o.seconds = 60;  // ended by the removal, long before this
    const Outcome run = record(encoder, o);
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_TRUE(contains(run.err, "tsrec: the encoder device was removed; recording stopped\n")) << run.err;
    EXPECT_EQ(readBytes(path), encoder.sentBytes());
    EXPECT_EQ(encoder.sentPackets(), 500u);
}

// Another unit of the same model, or any other device, goes: the recording
// goes on, and the user hears of it once.
TEST(Session, ARemovalOfAnotherUnitDoesNotEndTheRecording) {
    for (const char *other : {"Simulated Encoder", "Other Encoder"}) {
        SCOPED_TRACE(other);
        TempFolder folder;
        const std::string path = folder.file("c.ts");
        SimulatedDevice encoder;
        encoder.removeOtherAfterPackets(other, 200);
        const Outcome run = record(encoder, options(path, 0.8));
        EXPECT_EQ(run.code, kExitSuccess) << run.err;
        const std::string note = std::string(other) == "Simulated Encoder"
                                     ? "tsrec: a device named Simulated Encoder was removed, but the one recorded is "
                                       "still streaming; recording goes on\n"
                                     : "tsrec: a device named Other Encoder was removed; still recording from "
                                       "Simulated Encoder\n";
        EXPECT_TRUE(contains(run.err, note)) << run.err;
        EXPECT_EQ(run.err.find(note), run.err.rfind(note)) << run.err;
        EXPECT_FALSE(contains(run.err, "recording stopped")) << run.err;
        EXPECT_EQ(readBytes(path), encoder.sentBytes());
    }
}

// A device may report any name, and the library's lines carry names too:
// what tsrec shows of them on stderr has its control characters escaped,
// in the device line, a removal note and the library's lines alike.
TEST(Session, ControlCharactersOfOutsideTextAreShownEscaped) {
    // Nothing below 0x20 but the line ends, and no DEL.
    const auto rawControls = [](const std::string &text) {
        return std::count_if(text.begin(), text.end(),
                             [](char c) { return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f); });
    };
    // The library prints names of the device's making only in its report;
    // lines of its console carrying outside text are made here, on the
    // library's own console, as it would print them.
    TempFolder folder;
    {
        DeviceSetup setup;
        setup.name = "Evil\x1b[31mRED\nline2";
        SimulatedDevice encoder(setup);
        encoder.removeOtherAfterPackets("Other\r\x1b[2K\xe2\x80\xae", 200);
        tsr::console::writeLine("Current encoding mode: Mode\x1b]0;title\x07");
        RecordOptions o = options(folder.file("c.ts"), 0.8);
        o.verbose = true;
        const Outcome run = record(encoder, o);
        EXPECT_EQ(run.code, kExitSuccess) << run.err;
        EXPECT_TRUE(contains(run.err, "library: Current encoding mode: Mode\\x1b]0;title\\x07\n")) << run.err;
        EXPECT_TRUE(contains(run.err, "tsrec: device: Evil\\x1b[31mRED\\nline2 (the first one found)\n")) << run.err;
        // The library hands names over in the ANSI code page, which has no
        // U+202E: a "?" stands in for it.
        EXPECT_TRUE(contains(run.err,
                             "tsrec: a device named Other\\r\\x1b[2K? was removed; still recording from "
                             "Evil\\x1b[31mRED\\nline2\n"))
            << run.err;
        EXPECT_EQ(rawControls(run.err), 0) << run.err;
    }
    {
        DeviceSetup noSdk;
        noSdk.classRegistered = false;
        SimulatedDevice encoder(noSdk);
        tsr::console::writeLine("\x1b[2Jcleared");
        const Outcome run = record(encoder, options(folder.file("none.ts")));
        EXPECT_EQ(run.code, kExitFailure);
        EXPECT_TRUE(contains(run.err, "\n  library: \\x1b[2Jcleared\n")) << run.err;
        EXPECT_EQ(rawControls(run.err), 0) << run.err;
    }
}

// A unit of the recorded name goes too late in the recording to decide:
// the stop succeeds, so it was another, and the user is told all the same.
TEST(Session, ARemovalTooLateToDecideIsToldAtTheEnd) {
    TempFolder folder;
    const std::string path = folder.file("c.ts");
    SimulatedDevice encoder;
    encoder.removeOtherAfterPackets("Simulated Encoder", 200);
    SessionConfig session = quick();
    session.removalSeconds = 1000;  // never decided while recording
    const Outcome run = record(encoder, options(path, 0.3), session);
    EXPECT_EQ(run.code, kExitSuccess) << run.err;
    const std::string note =
        "tsrec: a device named Simulated Encoder was removed shortly before the end, but the one recorded stopped "
        "normally\n";
    EXPECT_TRUE(contains(run.err, note)) << run.err;
    EXPECT_EQ(run.err.find(note), run.err.rfind(note)) << run.err;
    EXPECT_LT(run.err.find(note), run.err.find("tsrec: recorded ")) << run.err;
    EXPECT_EQ(readBytes(path), encoder.sentBytes());
}

TEST(Session, AQueueTooSmallDropsCountsAndFails) {
    SimulatedDevice encoder;  // full batches of up to 128 KiB
    // The output takes nothing until the capture stopped: the queue holds
    // one batch meanwhile, and what comes after it is dropped.
    TestOutput output;
    output.stopCalls = [&] { return encoder.stopCalls(); };
    output.stallSeconds = 0;
    SessionConfig config = quick();
    config.queueBytes = 200000;
    MainWait mainWait;
    SharedLog log;
    std::ostream err(&log);
    Session session(encoder, mainWait, err, false, config);
    RecordOptions o = options("unused");
    o.seconds.reset();  // until the drops were seen
    std::thread user([&] {
        log.waitFor("tsrec: the disk is not keeping up: ");
        mainWait.requestStop(StopCause::Interrupt);
    });
    const Outcome run{session.record(o, output), log.text()};
    user.join();
    EXPECT_EQ(run.code, kExitFailure) << run.err;
    const std::uint64_t sent = encoder.sentBytes().size();
    const std::uint64_t written = output.bytes.size();
    ASSERT_LT(written, sent);
    const std::string dropped = std::to_string(sent - written);
    EXPECT_TRUE(contains(run.err, "  dropped:        " + dropped + " bytes")) << run.err;
    EXPECT_TRUE(contains(run.err, "tsrec: the recording has gaps: " + dropped + " bytes were dropped")) << run.err;
    // Said once, not at every check.
    const std::string warning = "tsrec: the disk is not keeping up: ";
    EXPECT_TRUE(contains(run.err, warning)) << run.err;
    EXPECT_EQ(run.err.find(warning), run.err.rfind(warning)) << run.err;
}

TEST(Session, AFullDiskStopsTheCaptureAndFails) {
    if (!FileOutput::open("/dev/full", true).output) GTEST_SKIP() << "no /dev/full";
    SimulatedDevice encoder;
    RecordOptions o = options("/dev/full", 60);
    o.force = true;
    const Outcome run = record(encoder, o);
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_TRUE(
        contains(run.err, std::string("tsrec: cannot write /dev/full: ") + diskFullMessage() + "; recording stopped"))
        << run.err;
    EXPECT_EQ(encoder.stopCalls(), 1);
    EXPECT_TRUE(contains(run.err, "  not written:    ")) << run.err;
}

// --force with an encoder that sends nothing: the old file is not lost for
// nothing, and no temporary file is left beside it.
TEST(Session, ForceLeavesTheOldFileWhenNoDataArrives) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, std::string(100000, 'x'));
    DeviceSetup silent;
    silent.streams = false;
    SimulatedDevice encoder(silent);
    RecordOptions o = options(path, 0.1);
    o.force = true;
    const Outcome run = record(encoder, o);
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_TRUE(contains(run.err, "tsrec: the encoder sent no data\n")) << run.err;
    EXPECT_EQ(readFile(path), std::string(100000, 'x'));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

Outcome recordInto(Library &encoder, TestOutput &output, const RecordOptions &o, SessionConfig config = quick()) {
    return runSession(encoder, std::move(config), [&](Session &session) { return session.record(o, output); });
}

// Live outputs get batches within 10 ms unless --latency says otherwise;
// files get full batches unless it is given. Set before every capture.
TEST(Session, TheBatchLatencyIsTheOutputsDefaultUnlessGiven) {
    struct Case {
        bool live;
        std::optional<std::int32_t> given;
        std::int32_t expected;
    };
    for (const Case c : {Case{false, std::nullopt, 0}, Case{true, std::nullopt, 10}, Case{false, 25, 25},
                         Case{true, 0, 0}, Case{true, 500, 500}}) {
        SCOPED_TRACE(std::to_string(c.live) + " " + std::to_string(c.given.value_or(-1)));
        SimulatedDevice encoder;
        TestOutput output;
        output.isLive = c.live;
        RecordOptions o = options("unused", 0.05);
        o.latencyMs = c.given;
        const Outcome run = recordInto(encoder, output, o);
        EXPECT_EQ(run.code, kExitSuccess) << run.err;
        EXPECT_EQ(encoder.batchLatency(), c.expected);
        EXPECT_EQ(output.bytes, encoder.sentBytes());
    }
}

// A full disk mid-batch: the summary gives the bytes the output really
// holds, the partial write included, and the packets among them.
TEST(Session, AFailedWriteIsSummarisedByWhatTheOutputHolds) {
    SimulatedDevice encoder;
    TestOutput output;
    output.capacity = 100 * 188 + 77;
    const Outcome run = recordInto(encoder, output, options("unused", 60));
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_EQ(output.bytes.size(), output.capacity);
    EXPECT_TRUE(contains(run.err, "the " + std::to_string(output.capacity) + " bytes before the error are in the file"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "  written:        " + std::to_string(output.capacity) + " bytes")) << run.err;
    EXPECT_TRUE(contains(run.err, "  TS packets:     100\n")) << run.err;
}

#ifndef _WIN32
// Segments whose second file is a full disk (a link to /dev/full, which
// --force writes in place): the summary's figures are those of the first
// file, the one that holds the stream, without the tables held back for
// the cut that failed. The device hands on its bytes in small batches, so
// the tables before the keyframe come apart from it.
TEST(Session, AFailedSegmentIsSummarisedByWhatTheFilesHold) {
    TempFolder folder;
    const std::string first = folder.file("rec-0.ts"), second = folder.file("rec-1.ts");
    std::filesystem::create_symlink("/dev/full", second);
    DeviceSetup realTime;
    realTime.realTime = true;
    SimulatedDevice encoder(realTime);
    RecordOptions o = options(folder.file("rec-%d.ts"), 60);  // ended by the error
    o.segmentSeconds = 0.5;
    o.force = true;
    o.latencyMs = 1;
    const Outcome run = record(encoder, o);
    EXPECT_EQ(run.code, kExitFailure) << run.err;
    const std::uintmax_t held = std::filesystem::file_size(first);
    ASSERT_GT(held, 0u);
    EXPECT_TRUE(contains(run.err, "tsrec: cannot write " + second + ": " + diskFullMessage() +
                                      "; recording stopped, the " + std::to_string(held) +
                                      " bytes before it are in the files listed below\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "  written:        " + std::to_string(held) + " bytes")) << run.err;
    EXPECT_TRUE(contains(run.err, "  TS packets:     " + std::to_string(held / 188) + "\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "\n    " + first + "  " + std::to_string(held) + " bytes\n")) << run.err;
    const std::vector<std::uint8_t> sent = encoder.sentBytes();
    EXPECT_EQ(readBytes(first), std::vector<std::uint8_t>(sent.begin(), sent.begin() + held));
    EXPECT_TRUE(contains(run.err, "  not written:    " + std::to_string(sent.size() - held) + " bytes")) << run.err;
}
#endif

TEST(Session, AReaderThatGoesAwayEndsTheRecordingInOrder) {
    SimulatedDevice encoder;
    TestOutput output;
    output.readerLeaves = 1 << 20;  // some full batches of the library's 128 KiB
    const Outcome run = recordInto(encoder, output, options("unused", 60));
    EXPECT_EQ(run.code, kExitSuccess) << run.err;
    EXPECT_TRUE(contains(run.err, "tsrec: the test output was closed by its reader; recording stopped\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "  written:        " + std::to_string(output.bytes.size()) + " bytes")) << run.err;
    EXPECT_EQ(encoder.stopCalls(), 1);
    EXPECT_FALSE(output.discarded);
}

// An output that takes nothing for a while at the end: tsrec says how much
// is waiting and how to get out, once, then finishes when it moves again.
TEST(Session, AStalledDrainSaysWhatIsQueuedAndHowToAbort) {
    SimulatedDevice encoder;
    TestOutput output;
    output.stopCalls = [&] { return encoder.stopCalls(); };
    output.stallSeconds = 1.0;  // five times the warning's 0.2 s
    SessionConfig config = quick();
    config.drainStallSeconds = 0.2;
    const Outcome run = recordInto(encoder, output, options("unused", 0.1), config);
    EXPECT_EQ(run.code, kExitSuccess) << run.err;
    const std::string warning = "tsrec: the output has taken nothing for 0.2 s: ";
    ASSERT_TRUE(contains(run.err, warning)) << run.err;
    EXPECT_EQ(run.err.find(warning), run.err.rfind(warning)) << run.err;
    // -t ended it with the output taking nothing: the drain says so first.
    EXPECT_TRUE(contains(run.err, "tsrec: writing what is queued: ")) << run.err;
    EXPECT_TRUE(contains(run.err, "; the output takes nothing at the moment\n")) << run.err;
    // No Ctrl+C came yet, and the first only asks for the stop.
    EXPECT_TRUE(contains(run.err, " bytes) waiting; Ctrl+C twice aborts, keeping what was written\n")) << run.err;
    EXPECT_EQ(output.bytes, encoder.sentBytes());
}

// A file of a real-time stream gets full batches, the first some 0.65 s
// in: after a shorter -t the whole recording arrives at the stop, with no
// rate measured yet. The output takes it at once, so nothing is said of
// one that takes nothing.
TEST(Session, WhatArrivesAtTheStopIsNoStalledOutput) {
    TempFolder folder;
    const std::string path = folder.file("short.ts");
    DeviceSetup realTime;
    realTime.realTime = true;
    SimulatedDevice encoder(realTime);
    const Outcome run = record(encoder, options(path, 0.3));
    EXPECT_EQ(run.code, kExitSuccess) << run.err;
    EXPECT_FALSE(contains(run.err, "takes nothing")) << run.err;
    EXPECT_FALSE(contains(run.err, "writing what is queued")) << run.err;
    ASSERT_FALSE(encoder.sentBytes().empty());
    EXPECT_EQ(readBytes(path), encoder.sentBytes());
}

// While the output takes nothing, nothing is written and no rate shows,
// however much the device sends meanwhile.
TEST(Session, TheRateShownIsThatOfTheBytesWritten) {
    // At the stream's own rate: flat out, the queue would overflow meanwhile.
    DeviceSetup realTime;
    realTime.realTime = true;
    SimulatedDevice encoder(realTime);
    TestOutput output;
    output.stopCalls = [&] { return encoder.stopCalls(); };
    output.stallSeconds = 0;
    SessionConfig config = quick();
    config.plainProgressSeconds = 0;  // a line at every tick
    const Outcome run = recordInto(encoder, output, options("unused", 0.4), config);
    EXPECT_EQ(run.code, kExitSuccess) << run.err;
    std::istringstream lines(run.err);
    int progressLines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("recording ", 0) != 0 || line.rfind("recorded ", 0) == 0) continue;
        ++progressLines;
        EXPECT_TRUE(contains(line, "  0 B  0.00 Mbit/s  0 TS packets")) << line;
    }
    // About 20 at full speed; a starved machine may draw fewer.
    EXPECT_GT(progressLines, 0) << run.err;
    EXPECT_EQ(output.bytes, encoder.sentBytes());
}

TEST(Session, InfoPrintsTheReportAndTheSettings) {
    SimulatedDevice encoder;
    const Outcome run = info(encoder);
    EXPECT_EQ(run.code, kExitSuccess) << run.err;
    EXPECT_EQ(encoder.reports(), 1);
    EXPECT_EQ(encoder.reportLines(), (std::vector<std::string>{
                                         "DisplayMode: 1080p25",
                                         "Current encoding mode: H.264 720p25 1.2 Mbit/s",
                                         "Destination Resolution: 1280x720",
                                         "Fps: 25",
                                         "Cabac: 1",
                                         "Bitrate: 1200000",
                                         "B-Frames: 1",
                                         "Audio Samplingrate: 48000",
                                         "Audio Bitrate: 192000",
                                         "Audio Channels: 2",
                                     }));
    EXPECT_EQ(run.err,
              "tsrec: device: Simulated Encoder (the first one found)\n"
              "tsrec: settings:\n"
              "  frame rate:     25 fps\n"
              "  video bitrate:  1200000 bit/s (1.2 Mbit/s)\n"
              "  B-frames:       on\n"
              "  entropy coding: CABAC\n"
              "  audio bitrate:  192000 bit/s (192 kbit/s)\n");
    EXPECT_FALSE(encoder.running());
}

// Settings that were not read are not shown as values, and info fails.
TEST(Session, InfoShowsNoValueThatWasNotRead) {
    {
        SimulatedDevice encoder;
        encoder.sim().fail(sim::Op::InputEncodingMode);
        const Outcome run = info(encoder);
        EXPECT_EQ(run.code, kExitFailure);
        EXPECT_TRUE(contains(run.err, "tsrec: cannot read the encoder's settings (it has no current encoding mode)"))
            << run.err;
        EXPECT_FALSE(contains(run.err, "bit/s")) << run.err;
        EXPECT_FALSE(contains(run.err, "CAVLC")) << run.err;
        EXPECT_EQ(encoder.reports(), 1);  // the library's report, whatever it holds, is still shown
    }
    {
        SimulatedDevice encoder;
        encoder.sim().fail(sim::Op::ModeGetInt);
        const Outcome run = info(encoder);
        EXPECT_EQ(run.code, kExitFailure);
        EXPECT_TRUE(contains(run.err,
                             "  frame rate:     could not be read\n"
                             "  video bitrate:  could not be read\n"
                             "  B-frames:       on\n"
                             "  entropy coding: could not be read\n"
                             "  audio bitrate:  could not be read\n"
                             "tsrec: cannot read the encoder's video bitrate, frame rate, entropy coding and audio "
                             "bitrate\n"
                             "  library: Setting size: 40bytes\n"))
            << run.err;
    }
}

TEST(Session, InfoFailsWhenTheReportCannotBeWritten) {
    DeviceSetup closed;
    closed.reportWritable = false;
    SimulatedDevice encoder(closed);
    const Outcome run = info(encoder);
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_TRUE(contains(run.err, "tsrec: cannot write the device report to standard output")) << run.err;
    EXPECT_TRUE(contains(run.err, "  frame rate:     25 fps\n")) << run.err;  // the settings all the same
    EXPECT_TRUE(encoder.reportLines().empty());
}

TEST(Session, InfoWithoutADeviceFails) {
    SimulatedDevice encoder(withoutDevice());
    InfoOptions o;
    o.waitSeconds = 0.1;
    const Outcome run = info(encoder, o);
    EXPECT_EQ(run.code, kExitFailure);
    EXPECT_TRUE(contains(run.err, "tsrec: no encoder device found within 0.1 s")) << run.err;
    EXPECT_EQ(encoder.reports(), 0);
}

// --progress: key=value blocks as ffmpeg writes them, the last one saying
// what the summary says; a file that can't be made stops the run before
// the device is touched; a run that records nothing leaves none behind.
TEST(Session, ProgressGoesToItsFileInBlocksThatEndWithTheSummarysFigures) {
    TempFolder folder;
    const std::string path = folder.file("c.ts");
    const std::string progressPath = folder.file("progress.txt");
    {
        SimulatedDevice encoder;
        RecordOptions o = options(path, 1.3);
        o.progress = progressPath;
        SessionConfig config = quick();
        const Outcome run = record(encoder, o, config);
        ASSERT_EQ(run.code, kExitSuccess) << run.err;
    }
    const std::string text = readFile(progressPath);
    std::vector<std::map<std::string, std::string>> blocks(1);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        blocks.back()[line.substr(0, equals)] = line.substr(equals + 1);
        if (line.rfind("progress=", 0) == 0) blocks.emplace_back();
    }
    ASSERT_TRUE(blocks.back().empty()) << "the text ends with a whole block:\n" << text;
    blocks.pop_back();
    ASSERT_GE(blocks.size(), 3u) << "one at the start, one a second later, one at the end:\n" << text;
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto &block = blocks[i];
        for (const char *key : {"out_time_us", "out_time", "total_size", "bitrate", "ts_packets", "stream_errors",
                                "dropped_bytes", "progress"})
            EXPECT_EQ(block.count(key), 1u) << key << " in block " << i;
        EXPECT_EQ(block["progress"], i + 1 == blocks.size() ? "end" : "continue");
        const std::uint64_t time = std::stoull(block["out_time_us"]);
        EXPECT_GE(time, before);
        before = time;
    }
    const std::uint64_t size = readFile(path).size();
    EXPECT_EQ(blocks.back()["total_size"], std::to_string(size));
    EXPECT_EQ(blocks.back()["ts_packets"], std::to_string(size / 188));
    EXPECT_EQ(blocks.back()["stream_errors"], "0");
    EXPECT_EQ(blocks.back()["out_time"].substr(0, 9), "00:00:01.");

    // Not to be made: refused before the device, and the recording's file not left.
    const std::string other = folder.file("d.ts");
    {
        SimulatedDevice encoder;
        RecordOptions o = options(other);
        o.progress = folder.file("no/such/folder/p.txt");
        const Outcome run = record(encoder, o);
        EXPECT_EQ(run.code, kExitFailure);
        EXPECT_TRUE(contains(run.err, "tsrec: --progress: ")) << run.err;
        EXPECT_EQ(encoder.startCalls(), 0) << "the device was touched";
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(other)));
    // Nothing recorded: no progress file either.
    const std::string unused = folder.file("unused.txt");
    {
        SimulatedDevice encoder(withoutDevice());
        RecordOptions o = options(other);
        o.waitSeconds = 0.1;
        o.progress = unused;
        EXPECT_EQ(record(encoder, o).code, kExitFailure);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(unused)));
}

// A name ffmpeg would make another container of still gets the stream, with
// a warning that says how to get that container.
TEST(Session, ANameOfAnotherContainerIsWarnedOfAndRecordedAsATransportStream) {
    TempFolder folder;
    const std::string path = folder.file("clip.mp4");
    SimulatedDevice encoder;
    RecordOptions o = options(path);
    o.quiet = true;
    const Outcome run = record(encoder, o);
    EXPECT_EQ(run.code, kExitSuccess) << run.err;
    EXPECT_TRUE(contains(run.err, "tsrec: warning: " + path + " gets an MPEG-2 transport stream all the same"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "| ffmpeg -i - -c copy " + path + "\n")) << run.err;
    EXPECT_EQ(readFile(path).substr(0, 1), "\x47");
}

}  // namespace
}  // namespace tsrec
