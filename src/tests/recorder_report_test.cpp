// printInfo: the device report, line by line.
#include "recorder_fixture.h"

namespace tsrtest {
namespace {

using tsr::sdk::fourcc;

// These tests set up a simulated device, call printInfo and compare the lines it prints, often by
// position. A full report has ten lines, from the display mode to the audio channels, and a failed
// read can put error lines ahead of its value, which moves everything after it down. The helper
// empties the console first, so a report can be taken repeatedly within one test and its display
// mode stays at index 0.
class ReportTest : public RecorderTest {
protected:
    std::vector<std::string> report() {
        console.clear();
        printInfo();
        return console.lines();
    }
};

// These nine lines follow the display mode, so in a whole report each sits one index higher: "Fps"
// is at 3 and "Audio Channels" at 9.
const std::vector<std::string> kDefaultEncodingLines = {
    "Current encoding mode: H.264 720p25 1.2 Mbit/s",
    "Destination Resolution: 1280x720",
    "Fps: 25",
    "Cabac: 1",
    "Bitrate: 1200000",
    "B-Frames: 1",
    "Audio Samplingrate: 48000",
    "Audio Bitrate: 192000",
    "Audio Channels: 2",
};

// Takes the varying first line apart from the rest, so the shared list can stay constant.
std::vector<std::string> withFirst(const std::string &first, const std::vector<std::string> &rest) {
    std::vector<std::string> lines{first};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

TEST_F(ReportTest, NoDeviceNoOutput) {
    start();
    EXPECT_TRUE(report().empty());
}

TEST_F(ReportTest, DefaultDevice) {
    attach();
    EXPECT_EQ(report(), withFirst("DisplayMode: 1080p25", kDefaultEncodingLines));
}

TEST_F(ReportTest, DisplayModes) {
    // Unknown codes are printed as signed 32-bit numbers. "Hp24" is the bytes 48 70 32 34 in hex,
    // or 1215312436, and 0xFFFFFFFF becomes -1.
    const std::vector<std::pair<tsr::sdk::FourCC, std::string>> modes = {
        {fourcc("Hp25"), "DisplayMode: 1080p25"},     {fourcc("Hp30"), "DisplayMode: 1080p30"},
        {fourcc("Hp50"), "DisplayMode: 1080p50"},     {fourcc("Hp60"), "DisplayMode: 1080p60"},
        {fourcc("Hi50"), "DisplayMode: 1080i50"},     {fourcc("Hi59"), "DisplayMode: 1080i59.94"},
        {fourcc("hp50"), "DisplayMode: 720p50"},      {0u, "Unknown mode: 0"},
        {fourcc("Hp24"), "Unknown mode: 1215312436"}, {0xFFFFFFFFu, "Unknown mode: -1"},
    };
    attach();
    for (const auto &[mode, line] : modes) {
        encoder.setVideoInputMode(device, mode);
        EXPECT_EQ(report().at(0), line);
    }
}

TEST_F(ReportTest, FrameRates) {
    // A code that was read successfully but isn't recognised gives -1. A failed read behaves
    // differently and leaves a default of 25.
    const std::vector<std::pair<std::int64_t, std::string>> rates = {
        {TSRECORDER_FRAMERATE_24P, "Fps: 24"},
        {TSRECORDER_FRAMERATE_25P, "Fps: 25"},
        {TSRECORDER_FRAMERATE_30P, "Fps: 30"},
        {TSRECORDER_FRAMERATE_50P, "Fps: 50"},
        {TSRECORDER_FRAMERATE_60P, "Fps: 60"},
        {fourcc("e59i"), "Fps: -1"},
        {0, "Fps: -1"},
    };
    attach();
    for (const auto &[code, line] : rates) {
        encoder.setIntProperty(device, tsr::sdk::kPropFrameRate, code);
        EXPECT_EQ(report().at(3), line);
    }
}

TEST_F(ReportTest, FailedReadsArePrintedBeforeTheirValue) {
    attach();
    encoder.setIntProperty(device, tsr::sdk::kPropFrameRate, TSRECORDER_FRAMERATE_60P);
    encoder.setIntProperty(device, tsr::sdk::kPropEntropy, tsr::sdk::kEntropyCavlc);
    const HRESULT refused = E_INVALIDARG;
    for (tsr::sdk::FourCC property :
         {tsr::sdk::kPropFrameRate, tsr::sdk::kPropEntropy, tsr::sdk::kPropVideoBitrate, tsr::sdk::kPropAudioSampleRate,
          tsr::sdk::kPropAudioBitrate, tsr::sdk::kPropAudioChannels}) {
        encoder.fail(sim::Op::ModeGetInt, sim::Fault::always(refused).onProperty(property));
    }
    encoder.fail(sim::Op::ModeGetFlag, sim::Fault::always(refused).onProperty(tsr::sdk::kPropBFrames));
    EXPECT_EQ(report(), (std::vector<std::string>{
                            "DisplayMode: 1080p25",
                            "Current encoding mode: H.264 720p25 1.2 Mbit/s",
                            "Destination Resolution: 1280x720",
                            "Unable to retrieve fps: -2147024809",
                            "Fps: 25",
                            "Unable to retrieve cabac settings: -2147024809",
                            "Cabac: 1",
                            "-2147467259",
                            "-2147024809",
                            "Unable to retrieve bitrate: -2147024809",
                            "Bitrate: 0",
                            "B-Frames: 0",
                            "Audio Samplingrate: 0",
                            "Audio Bitrate: 0",
                            "Audio Channels: 0",
                        }));
}

TEST_F(ReportTest, AFailedReadThatWritesItsOutputShowsWhatWasWritten) {
    attach();
    encoder.setIntProperty(device, tsr::sdk::kPropFrameRate, TSRECORDER_FRAMERATE_50P);
    encoder.fail(sim::Op::ModeGetInt, sim::Fault::always(E_FAIL).onProperty(tsr::sdk::kPropFrameRate).writingOutput());
    const auto lines = report();
    EXPECT_EQ(lines.at(3), "Unable to retrieve fps: -2147467259");
    EXPECT_EQ(lines.at(4), "Fps: 50");
}

TEST_F(ReportTest, ModeDetails) {
    sim::DeviceConfig config;
    config.mode.name = u"720p \u00e9\u65e5";
    config.mode.width = 1280;
    config.mode.height = 720;
    // Too large for 32 bits, so the bitrate must stay 64 bits wide all the way to the text.
    config.mode.ints[tsr::sdk::kPropVideoBitrate] = 12000000000ll;
    config.mode.ints[tsr::sdk::kPropAudioChannels] = 6;
    // Shows that the flag is printed as the number it holds, not reduced to 0 or 1.
    config.mode.flags[tsr::sdk::kPropBFrames] = -7;
    attach(config);
    const auto lines = report();
    EXPECT_EQ(lines.at(1), "Current encoding mode: 720p \xe9?");
    EXPECT_EQ(lines.at(2), "Destination Resolution: 1280x720");
    EXPECT_EQ(lines.at(5), "Bitrate: 12000000000");
    EXPECT_EQ(lines.at(6), "B-Frames: -7");
    EXPECT_EQ(lines.at(9), "Audio Channels: 6");
}

TEST_F(ReportTest, AModeWithoutANamePrintsAnEmptyName) {
    attach();
    encoder.fail(sim::Op::ModeName, sim::Fault::always(E_FAIL));
    EXPECT_EQ(report().at(1), "Current encoding mode: ");
}

TEST_F(ReportTest, WithoutAnEncodingModeTheReportEndsAfterTheDisplayMode) {
    attach();
    encoder.fail(sim::Op::InputEncodingMode, sim::Fault::always(E_FAIL));
    EXPECT_EQ(report(), std::vector<std::string>{"DisplayMode: 1080p25"});
}

TEST_F(ReportTest, TheModeAndItsNameAreReleased) {
    attach();
    const int live = encoder.liveObjects();
    report();
    // Equal counts before and after mean that each object the report obtained was released again.
    EXPECT_EQ(encoder.liveObjects(), live);
}

}  // namespace
}  // namespace tsrtest
