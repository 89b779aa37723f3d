/*
 * Checks how a partly filled settings request turns into a full encoder setting, and how settings
 * and single fields are worded for the user. A request is laid over the device's setting, the
 * result is compared with that setting to list what differs, and each listed field can be named as
 * a command-line option. The tests call plain functions on fixed values, so no device is involved
 * and the cases can run in any order. Expected texts are compared whole, so a changed space or
 * unit fails them.
 */
#include "settings.h"

#include <gtest/gtest.h>

namespace tsrec {
namespace {

// Initialised by position: frame rate code, video bitrate, B-frames flag, audio bitrate, CABAC
// flag. The audio bitrate sits between the two flags, which is easy to misread. Expectations below
// repeat these values, so a change here must be carried into them.
const EncodingSetting kDevice{TSRECORDER_FRAMERATE_25P, 5000000, 1, 192000, 1};  // 25p, 5 Mbit/s, B-frames, CABAC

TEST(Settings, ARequestChangesOnlyTheFieldsGiven) {
    SettingsRequest request;
    request.fps = 50;
    request.cabac = false;
    const EncodingSetting wanted = applyRequest(kDevice, request);
    EXPECT_EQ(wanted.framerateCode, TSRECORDER_FRAMERATE_50P);
    EXPECT_EQ(wanted.cabac, 0);
    EXPECT_EQ(wanted.videoBitrate, kDevice.videoBitrate);
    EXPECT_EQ(wanted.bFrames, kDevice.bFrames);
    EXPECT_EQ(wanted.audioBitrate, kDevice.audioBitrate);
    EXPECT_EQ(changedFields(kDevice, wanted), (std::vector<Field>{Field::FrameRate, Field::Cabac}));
}

// The request is filled in exactly the reverse of the expected order, and every field differs from
// the device, so all five must appear and none may be reordered.
TEST(Settings, ChangedFieldsComeInTheOrderTheLibraryWritesThem) {
    SettingsRequest request;
    request.audioBitrate = 128000;
    request.cabac = false;
    request.bFrames = false;
    request.fps = 30;
    request.videoBitrate = 8000000;
    const EncodingSetting wanted = applyRequest(kDevice, request);
    EXPECT_EQ(changedFields(kDevice, wanted), (std::vector<Field>{Field::VideoBitrate, Field::FrameRate, Field::BFrames,
                                                                  Field::Cabac, Field::AudioBitrate}));
    // Asking for what the device already has changes nothing.
    SettingsRequest same;
    same.fps = 25;
    same.bFrames = true;
    EXPECT_TRUE(changedFields(kDevice, applyRequest(kDevice, same)).empty());
}

// Being given is a matter of the request alone and takes no device setting, unlike
// changedFields(), which would leave out a CABAC value equal to the device's.
TEST(Settings, ARequestTellsWhichFieldsItGives) {
    SettingsRequest request;
    request.videoBitrate = 8000000;
    request.cabac = true;  // the value the device may have already: still given
    EXPECT_TRUE(requests(request, Field::VideoBitrate));
    EXPECT_TRUE(requests(request, Field::Cabac));
    EXPECT_FALSE(requests(request, Field::FrameRate));
    EXPECT_FALSE(requests(request, Field::BFrames));
    EXPECT_FALSE(requests(request, Field::AudioBitrate));
}

TEST(Settings, RefusalsNameTheOptionAndValue) {
    // The frame rate is stored as a code but must be worded as 50, and flags as on or off;
    // bitrates appear in full, without units.
    const EncodingSetting record{TSRECORDER_FRAMERATE_50P, 50000000, 0, 1000, 1};
    EXPECT_EQ(describeField(Field::VideoBitrate, record), "--bitrate 50000000");
    EXPECT_EQ(describeField(Field::FrameRate, record), "--fps 50");
    EXPECT_EQ(describeField(Field::BFrames, record), "--bframes off");
    EXPECT_EQ(describeField(Field::Cabac, record), "--cabac on");
    EXPECT_EQ(describeField(Field::AudioBitrate, record), "--audio-bitrate 1000");
}

TEST(Settings, InfoListsEverySetting) {
    EXPECT_EQ(formatSettings(kDevice),
              "  frame rate:     25 fps\n"
              "  video bitrate:  5000000 bit/s (5 Mbit/s)\n"
              "  B-frames:       on\n"
              "  entropy coding: CABAC\n"
              "  audio bitrate:  192000 bit/s (192 kbit/s)\n");
    // Neither 7500 nor 64500 is a whole multiple of 1000, and both print without the bracketed
    // short form that 5000000 and 192000 get above. A frame rate code outside the known ones is
    // shown in hex rather than as a rate.
    const EncodingSetting odd{0x12345678, 7500, 0, 64500, 0};
    EXPECT_EQ(formatSettings(odd),
              "  frame rate:     unknown (code 0x12345678)\n"
              "  video bitrate:  7500 bit/s\n"
              "  B-frames:       off\n"
              "  entropy coding: CAVLC\n"
              "  audio bitrate:  64500 bit/s\n");
    // What was not read shows no value at all.
    EXPECT_EQ(formatSettings(EncodingSetting{}, {Field::VideoBitrate, Field::FrameRate, Field::Cabac}),
              "  frame rate:     could not be read\n"
              "  video bitrate:  could not be read\n"
              "  B-frames:       off\n"
              "  entropy coding: could not be read\n"
              "  audio bitrate:  0 bit/s\n");
}

}  // namespace
}  // namespace tsrec
