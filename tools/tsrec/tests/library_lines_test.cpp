/*
 * Feeds console lines in the library's wording to startFailure, settingsRead and refusal, and
 * checks what each concludes from them. startFailure turns a failed start, together with an
 * optional server registration, into a message for the user. settingsRead weighs the lines against
 * the returned EncodingSetting to tell which fields were really read. refusal sorts a rejected
 * write into a kind and, for Kind::Value, the field at fault. No encoder runs here; the lines and
 * settings are passed in directly.
 */
#include "library/lines.h"
#include "simulated_device.h"

#include <gtest/gtest.h>

namespace tsrec {
namespace {

using Lines = std::vector<std::string>;

using test::startFailureLines;

// Cases give only a fragment of the expected message, so the wording around it can change without
// breaking them.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(LibraryLines, AStartFailureIsExplainedFromWhatTheLibraryPrinted) {
    struct Case {
        Lines lines;
        std::string explanation;
    };
    // The library prints an HRESULT as a signed decimal, while the message shows its 32 bits in
    // hex: -2147024770 + 2^32 = 2147942526 = 0x8007007E. With no lines at all, a general
    // explanation must still come out.
    const Case cases[] = {
        {startFailureLines(-2147221164), "the encoder software is not installed (class not registered); install"},
        {startFailureLines(-2147467262), "not the version tsrec needs"},
        {startFailureLines(-2147024770), "registered but its DLL could not be loaded (HRESULT 0x8007007E)"},
        {startFailureLines(-2147467259), "the encoder software could not be started (HRESULT 0x80004005)"},
        {{"Initialization of COM failed - result = -2147417850"}, "COM could not be started (HRESULT 0x80010106)"},
        {{"Initialization of MediaFoundation failed - result = -1072875856"},
         "Media Foundation could not be started (HRESULT 0xC00D36B0)"},
        {{}, "the encoder SDK could not be started"},
    };
    for (const Case &c : cases) {
        const std::string text = startFailure(c.lines);
        EXPECT_TRUE(contains(text, c.explanation)) << text;
    }
    // A device line printed on another thread in between changes nothing.
    Lines mixed = startFailureLines(-2147221164);
    // The foreign line goes in second place. begin() + 1 is valid only while startFailureLines
    // returns at least one line.
    mixed.insert(mixed.begin() + 1, "InputConnectorChanged!");
    EXPECT_TRUE(contains(startFailure(mixed), "(class not registered)")) << startFailure(mixed);
}

// A simulator registered from a folder since deleted, or a file there that
// cannot be loaded: COM says "class not registered" (Wine) or "module not
// found", though the class is registered.
TEST(LibraryLines, ARegistrationWhoseFileIsGoneIsToldApartFromNone) {
    // The second member tells whether the registered file is missing: true for gone, false for
    // there.
    const ServerRegistration gone{R"(C:\old\bin\simencoder.dll)", true};
    const ServerRegistration there{R"(C:\tsrecorder\bin\simencoder.dll)", false};
    const std::string missing = R"(registered, but the server's file is missing: C:\old\bin\simencoder.dll; )";
    struct Case {
        std::int32_t created;
        ServerRegistration registration;
        std::string explanation;
    };
    // -2147221164 (0x80040154) appears with three registrations and must give three messages: file
    // missing, not installed, or file damaged. The registration alone decides between them.
    // -2147467262 is the exception: even with the file gone, the version message wins.
    const Case cases[] = {
        {-2147221164, gone, missing},
        {-2147024770, gone, missing},
        {-2147221164, {}, "not installed (class not registered)"},
        // There, but COM could not load it (Wine says "class not registered").
        {-2147221164, there,
         R"(registered but its DLL could not be loaded (HRESULT 0x80040154): C:\tsrecorder\bin\simencoder.dll is damaged)"},
        {-2147024770, there,
         R"(registered but its DLL could not be loaded (HRESULT 0x8007007E): C:\tsrecorder\bin\simencoder.dll is damaged)"},
        {-2147024885, there, "registered but its DLL could not be loaded (HRESULT 0x8007000B): C:"},
        {-2147467262, gone, "not the version tsrec needs"},
    };
    for (const Case &c : cases) {
        const std::string text = startFailure(startFailureLines(c.created), c.registration);
        EXPECT_TRUE(contains(text, c.explanation)) << c.created << ": " << text;
    }
}

TEST(LibraryLines, ReadingTellsWhichSettingsWereReallyRead) {
    const EncodingSetting record{TSRECORDER_FRAMERATE_25P, 5000000, 1, 192000, 1};
    // The fps line is what shows that an encoding mode was found. Without it, as in the next call,
    // mode is false and all five fields count as unread.
    const SettingsRead all = settingsRead({"Setting size: 40bytes", "fps: 1697789296"}, record);
    EXPECT_TRUE(all.mode);
    EXPECT_TRUE(all.unread().empty());

    // No encoding mode: nothing at all was read.
    const SettingsRead none = settingsRead({"Setting size: 40bytes"}, EncodingSetting{});
    EXPECT_FALSE(none.mode);
    EXPECT_EQ(none.unread().size(), 5u);

    // Every integer read failing, as with a device that rejects them.
    const SettingsRead some = settingsRead({"Setting size: 40bytes", "Unable to retrieve fps: -2147467259", "fps: 0",
                                            "Unable to retrieve cabac settings: -2147467259", "-2147467259",
                                            "-2147024809", "Unable to retrieve bitrate: -2147467259"},
                                           EncodingSetting{0, 0, 1, 0, 1});
    // The audio bitrate read reports no failure, but left its initial 0.
    EXPECT_EQ(some.unread(),
              (std::vector<Field>{Field::VideoBitrate, Field::FrameRate, Field::Cabac, Field::AudioBitrate}));
    // The two bare error numbers name no setting, and the B-frame value of 1 still counts as read.
    EXPECT_TRUE(some.read(Field::BFrames));
    // Even with fps at 0, an audio bitrate of 192000 counts as read: the returned value decides,
    // not the other fields' lines.
    EXPECT_TRUE(settingsRead({"fps: 0"}, record).read(Field::AudioBitrate));
}

TEST(LibraryLines, ARefusalIsJudgedFromTheLibrarysOwnLine) {
    struct Case {
        std::string line;
        Refusal::Kind kind;
        Field field;
    };
    // The value may be negative, or follow the name with no space as in bframes1, and the field
    // must still be recognised. For kinds other than Value the field here is only filler.
    const Case cases[] = {
        {"Unable to set bitrate", Refusal::Kind::Value, Field::VideoBitrate},
        {"Unable to set framerate: 1697789296", Refusal::Kind::Value, Field::FrameRate},
        {"Unable to set framerate: -5", Refusal::Kind::Value, Field::FrameRate},
        {"Unable to set bframes1", Refusal::Kind::Value, Field::BFrames},
        {"Unable to set bframes0", Refusal::Kind::Value, Field::BFrames},
        {"Unable to set cabac to: 0", Refusal::Kind::Value, Field::Cabac},
        {"Unable to set audio bitrate to: 100000", Refusal::Kind::Value, Field::AudioBitrate},
        {"Unable to create mutable version of encoding settings", Refusal::Kind::NoCopy, Field::VideoBitrate},
        {"Unable to set new encoding mode!", Refusal::Kind::Apply, Field::VideoBitrate},
        {"New setting applied", Refusal::Kind::Unknown, Field::VideoBitrate},
    };
    for (const Case &c : cases) {
        // The refusal comes after two ordinary reading lines, and neither of those may be taken
        // for it.
        const Refusal refused = refusal({"Setting size: 40bytes", "fps: 1697789296", c.line});
        EXPECT_EQ(refused.kind, c.kind) << c.line;
        if (c.kind == Refusal::Kind::Value) {
            EXPECT_EQ(refused.field, c.field) << c.line;
        }
    }
    // No lines leave nothing to judge from, so the kind is Unknown, as for a line that reports no
    // refusal.
    EXPECT_EQ(refusal({}).kind, Refusal::Kind::Unknown);
}

}  // namespace
}  // namespace tsrec
