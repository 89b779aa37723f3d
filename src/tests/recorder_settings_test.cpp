// Reading the device's encoding settings into the record and writing them back.
#include "recorder_fixture.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace tsrtest {
namespace {

sim::Fault failing(tsr::sdk::FourCC property, HRESULT result = E_FAIL, bool writeOutput = false) {
    return sim::Fault::always(result).onProperty(property).writingOutput(writeOutput);
}

class SettingsTest : public RecorderTest {
protected:
    // getEncodingSetting hands over a heap record that the caller must free, which the unique_ptr
    // does. The console is cleared first, so lines() holds this read's output alone.
    std::unique_ptr<EncodingSetting> read() {
        console.clear();
        return std::unique_ptr<EncodingSetting>(getEncodingSetting());
    }
    // Takes the two switches as bool and stores them as the 1 or 0 the record uses.
    static EncodingSetting record(std::int32_t fps, std::int64_t video, bool bFrames, std::int64_t audio, bool cabac) {
        EncodingSetting s{};
        s.framerateCode = fps;
        s.videoBitrate = video;
        s.bFrames = bFrames ? 1 : 0;
        s.audioBitrate = audio;
        s.cabac = cabac ? 1 : 0;
        return s;
    }
    // Field by field: the record's padding holds nothing of meaning.
    static void expectZero(const EncodingSetting &s) {
        EXPECT_EQ(s.framerateCode, 0);
        EXPECT_EQ(s.videoBitrate, 0);
        EXPECT_EQ(s.bFrames, 0);
        EXPECT_EQ(s.audioBitrate, 0);
        EXPECT_EQ(s.cabac, 0);
    }
    // Compares with the simulated device's defaults, so it fits only tests that have changed
    // neither value. The apply count runs from the start of the test.
    void expectDeviceUnchanged() {
        EXPECT_EQ(encoder.intProperty(device, tsr::sdk::kPropVideoBitrate), 1200000);
        EXPECT_EQ(encoder.intProperty(device, tsr::sdk::kPropFrameRate), TSRECORDER_FRAMERATE_25P);
        EXPECT_EQ(encoder.applyCalls(device), 0);
    }
};

TEST_F(SettingsTest, ReadsTheCurrentModeIntoTheRecord) {
    attach();
    // Entropy and B-frames are switched away from their defaults of 1, so the zeros in the record
    // must have been read from the device.
    encoder.setIntProperty(device, tsr::sdk::kPropEntropy, tsr::sdk::kEntropyCavlc);
    encoder.setFlagProperty(device, tsr::sdk::kPropBFrames, 0);
    const auto s = read();
    ASSERT_NE(s, nullptr);
    // The size line pins the record's layout for callers that share it: 40 bytes. The rate is a
    // four-character code printed as a number, where 1697789296 is 0x65323570, or "e25p".
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Setting size: 40bytes", "fps: 1697789296"}));
    EXPECT_EQ(s->framerateCode, static_cast<std::int32_t>(TSRECORDER_FRAMERATE_25P));
    EXPECT_EQ(s->videoBitrate, 1200000);
    EXPECT_EQ(s->bFrames, 0);
    EXPECT_EQ(s->audioBitrate, 192000);
    EXPECT_EQ(s->cabac, 0);
}

TEST_F(SettingsTest, WithoutADeviceOrModeTheRecordIsZero) {
    start();
    auto s = read();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Setting size: 40bytes"});
    expectZero(*s);

    attach();
    encoder.fail(sim::Op::InputEncodingMode, sim::Fault::always(E_FAIL));
    s = read();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Setting size: 40bytes"});
    expectZero(*s);
}

TEST_F(SettingsTest, FailedReadsArePrintedAndLeaveTheirInitialValues) {
    struct Case {
        tsr::sdk::FourCC property;
        bool writeOutput;
        std::vector<std::string> lines;
        EncodingSetting expected;
    };
    // The first two rows differ in whether the failing read still writes its output: the rate is
    // then 0 or the device's real code. Failed B-frame and audio reads add no line, so there the
    // zero field is the one trace of the failure.
    const std::vector<Case> cases = {
        {tsr::sdk::kPropFrameRate,
         false,
         {"Setting size: 40bytes", "Unable to retrieve fps: -2147467259", "fps: 0"},
         record(0, 1200000, true, 192000, false)},
        {tsr::sdk::kPropFrameRate,
         true,
         {"Setting size: 40bytes", "Unable to retrieve fps: -2147467259", "fps: 1697789296"},
         record(static_cast<std::int32_t>(TSRECORDER_FRAMERATE_25P), 1200000, true, 192000, false)},
        {tsr::sdk::kPropEntropy,
         false,
         {"Setting size: 40bytes", "fps: 1697789296", "Unable to retrieve cabac settings: -2147467259"},
         record(static_cast<std::int32_t>(TSRECORDER_FRAMERATE_25P), 1200000, true, 192000, true)},
        {tsr::sdk::kPropVideoBitrate,
         false,
         {"Setting size: 40bytes", "fps: 1697789296", "-2147467259", "-2147024809",
          "Unable to retrieve bitrate: -2147467259"},
         record(static_cast<std::int32_t>(TSRECORDER_FRAMERATE_25P), 0, true, 192000, false)},
        {tsr::sdk::kPropBFrames,
         false,
         {"Setting size: 40bytes", "fps: 1697789296"},
         record(static_cast<std::int32_t>(TSRECORDER_FRAMERATE_25P), 1200000, false, 192000, false)},
        {tsr::sdk::kPropAudioBitrate,
         false,
         {"Setting size: 40bytes", "fps: 1697789296"},
         record(static_cast<std::int32_t>(TSRECORDER_FRAMERATE_25P), 1200000, true, 0, false)},
    };
    attach();
    // CAVLC on the device, so a failed entropy read shows its CABAC default.
    encoder.setIntProperty(device, tsr::sdk::kPropEntropy, tsr::sdk::kEntropyCavlc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines.back());
        // Faults stay armed, so without this each case would also run with those of the cases
        // before it.
        encoder.clearFaults();
        const sim::Fault fault = failing(c.property, E_FAIL, c.writeOutput);
        // B-frames are read as a flag and the rest as integers, so the fault must go to the
        // matching operation or it would never fire.
        encoder.fail(c.property == tsr::sdk::kPropBFrames ? sim::Op::ModeGetFlag : sim::Op::ModeGetInt, fault);
        const auto s = read();
        EXPECT_EQ(console.lines(), c.lines);
        EXPECT_EQ(s->framerateCode, c.expected.framerateCode);
        EXPECT_EQ(s->videoBitrate, c.expected.videoBitrate);
        EXPECT_EQ(s->bFrames, c.expected.bFrames);
        EXPECT_EQ(s->audioBitrate, c.expected.audioBitrate);
        EXPECT_EQ(s->cabac, c.expected.cabac);
    }
}

TEST_F(SettingsTest, WhenEveryReadFailsOnlyThreeArePrintedAndOnlyCabacStartsAtOne) {
    attach();
    // Property 0 matches every integer read, and the next line does the same for flags.
    encoder.fail(sim::Op::ModeGetInt, failing(0));
    encoder.fail(sim::Op::ModeGetFlag, failing(0));
    const auto s = read();
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"Setting size: 40bytes", "Unable to retrieve fps: -2147467259", "fps: 0",
                                        "Unable to retrieve cabac settings: -2147467259", "-2147467259", "-2147024809",
                                        "Unable to retrieve bitrate: -2147467259"}));
    EXPECT_EQ(s->framerateCode, 0);
    EXPECT_EQ(s->videoBitrate, 0);
    EXPECT_EQ(s->bFrames, 0);
    EXPECT_EQ(s->audioBitrate, 0);
    // The device reports CABAC by default as well, so the case above with CAVLC set is what proves
    // where this 1 comes from.
    EXPECT_EQ(s->cabac, 1);
}

TEST_F(SettingsTest, TheFrameRateIsTheLowHalfOfTheValueAsASignedNumber) {
    attach();
    // The value needs 33 bits. Its low 32 are 0xFFFFFFFE, which is -2 when read as signed.
    encoder.setIntProperty(device, tsr::sdk::kPropFrameRate, 0x1FFFFFFFEll);
    const auto s = read();
    EXPECT_EQ(console.lines().at(1), "fps: -2");
    EXPECT_EQ(s->framerateCode, -2);
}

TEST_F(SettingsTest, WritingAppliesEveryValueThroughOneEditableCopy) {
    attach();
    // All five values differ from the device's defaults, so a field that was not written would
    // show up in the checks below.
    const EncodingSetting wanted =
        record(static_cast<std::int32_t>(TSRECORDER_FRAMERATE_50P), 8000000, false, 128000, false);
    console.clear();
    encoder.clearCalls();
    EXPECT_EQ(setEncodingSetting(&wanted), 1);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"New setting applied"});
    EXPECT_EQ(encoder.intProperty(device, tsr::sdk::kPropFrameRate), TSRECORDER_FRAMERATE_50P);
    EXPECT_EQ(encoder.intProperty(device, tsr::sdk::kPropVideoBitrate), 8000000);
    EXPECT_EQ(encoder.flagProperty(device, tsr::sdk::kPropBFrames), 0);
    EXPECT_EQ(encoder.intProperty(device, tsr::sdk::kPropAudioBitrate), 128000);
    EXPECT_EQ(encoder.intProperty(device, tsr::sdk::kPropEntropy), tsr::sdk::kEntropyCavlc);
    // One apply for five values means the device takes them over together, not one by one.
    EXPECT_EQ(encoder.applyCalls(device), 1);
    // Reads back through the public call as well, to show that both directions agree on what the
    // fields mean.
    const auto s = read();
    EXPECT_EQ(s->framerateCode, wanted.framerateCode);
    EXPECT_EQ(s->cabac, 0);
}

TEST_F(SettingsTest, TheFirstRefusedValueIsPrintedAndNothingReachesTheDevice) {
    struct Case {
        std::optional<sim::Op> op;  // none: the device's own validation refuses
        tsr::sdk::FourCC property;
        EncodingSetting setting;
        std::string line;
    };
    const EncodingSetting good =
        record(static_cast<std::int32_t>(TSRECORDER_FRAMERATE_30P), 6000000, true, 96000, true);
    // No fault is injected for this record: 0x12345678 is 305419896, the number the message ends
    // with.
    EncodingSetting badRate = good;
    badRate.framerateCode = 0x12345678;  // not a frame-rate code: the device refuses it
    // Written with the opposite value, so the message is shown to end with the value that was
    // tried and not a fixed digit. The cavlc record below does the same for cabac.
    EncodingSetting noBFrames = good;
    noBFrames.bFrames = 0;
    EncodingSetting cavlc = good;
    cavlc.cabac = 0;
    // A missing current mode and a failed copy give the same message, since either way there is
    // nothing to edit. Each row expects exactly one line, so no further step may report after the
    // refusal.
    const std::vector<Case> cases = {
        {sim::Op::ModeCreateCopy, 0, good, "Unable to create mutable version of encoding settings"},
        {sim::Op::InputEncodingMode, 0, good, "Unable to create mutable version of encoding settings"},
        {sim::Op::CopySetInt, tsr::sdk::kPropVideoBitrate, good, "Unable to set bitrate"},
        {std::nullopt, 0, badRate, "Unable to set framerate: 305419896"},
        {sim::Op::CopySetFlag, tsr::sdk::kPropBFrames, good, "Unable to set bframes1"},
        {sim::Op::CopySetFlag, tsr::sdk::kPropBFrames, noBFrames, "Unable to set bframes0"},
        {sim::Op::CopySetInt, tsr::sdk::kPropEntropy, cavlc, "Unable to set cabac to: 0"},
        {sim::Op::CopySetInt, tsr::sdk::kPropAudioBitrate, good, "Unable to set audio bitrate to: 96000"},
        {sim::Op::InputApply, 0, good, "Unable to set new encoding mode!"},
    };
    attach();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        encoder.clearFaults();
        // A case without an operation leaves the encoder without faults, so the refusal comes from
        // the value itself.
        if (c.op) encoder.fail(*c.op, failing(c.property, E_INVALIDARG));
        console.clear();
        EXPECT_EQ(setEncodingSetting(&c.setting), 0);
        EXPECT_EQ(console.lines(), std::vector<std::string>{c.line});
        // Run after every row, because a value that slipped through would also spoil the starting
        // point of the next one.
        expectDeviceUnchanged();
    }
}

TEST_F(SettingsTest, TheFrameRateIsWidenedWithItsSign) {
    attach();
    // The frame-rate write is still logged, but the refused entropy keeps the copy from being
    // applied.
    encoder.fail(sim::Op::CopySetInt, failing(tsr::sdk::kPropEntropy));  // stop before apply
    for (const std::int32_t code : {static_cast<std::int32_t>(TSRECORDER_FRAMERATE_50P), -5}) {
        EncodingSetting s = record(code, 6000000, true, 96000, true);
        encoder.clearCalls();
        setEncodingSetting(&s);
        const auto calls = encoder.calls();
        // The expected text holds the 64-bit value. For -5 that is -5, whereas widening without
        // the sign would give 4294967291.
        const std::string expected = "CopySetInt vfrt " + std::to_string(static_cast<std::int64_t>(code));
        EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
    }
}

TEST_F(SettingsTest, NullRecordOrNoDeviceIsRefusedQuietly) {
    start();
    const EncodingSetting s = record(static_cast<std::int32_t>(TSRECORDER_FRAMERATE_25P), 5000000, true, 192000, true);
    // The record is valid here, so the missing device is the reason for the 0. The second call has
    // a device but no record.
    EXPECT_EQ(setEncodingSetting(&s), 0);
    attach();
    EXPECT_EQ(setEncodingSetting(nullptr), 0);
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(SettingsTest, EncodingModeObjectsAreReleased) {
    attach();
    // Taken once the device is attached, so the count covers the mode objects and copies made by
    // the calls below.
    const int live = encoder.liveObjects();
    read();
    const EncodingSetting s = record(static_cast<std::int32_t>(TSRECORDER_FRAMERATE_24P), 4000000, true, 64000, true);
    EXPECT_EQ(setEncodingSetting(&s), 1);
    // Fails after the editable copy was made, so the early return has to release it as well.
    encoder.fail(sim::Op::CopySetInt, failing(tsr::sdk::kPropVideoBitrate));
    EXPECT_EQ(setEncodingSetting(&s), 0);
    // One count covers a read, a completed write and a write that was broken off.
    EXPECT_EQ(encoder.liveObjects(), live);
}

}  // namespace
}  // namespace tsrtest
