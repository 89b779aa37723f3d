// Device arrival, removal and mode changes as the host sees them.
#include "recorder_fixture.h"

#include "streaming_discovery_callback.h"

namespace tsrtest {
namespace {

using tsr::sdk::fourcc;

// These tests plug, unplug and switch simulated devices and check which names and modes reach the
// host's callbacks. An arrival is announced when the recorder attaches the device, and it holds
// one device at a time, while removals and mode changes are passed on for other devices too. Each
// test lets the encoder go idle before reading the event lists, since notifications come in
// asynchronously. The last test calls the notification sink directly, without an encoder.
class NotifyTest : public RecorderTest {};

TEST_F(NotifyTest, OnlyTheFirstDeviceIsAttachedButEveryDeviceIsHeardOf) {
    sim::DeviceConfig first;
    first.name = u"First";
    // Attached before the second device exists, so it is certain which of the two the recorder
    // holds.
    attach(first);
    sim::DeviceConfig second;
    second.name = u"Second";
    const int other = encoder.addDevice(second);
    encoder.changeMode(other, tsr::sdk::kDeviceEncoding);
    encoder.removeDevice(other);
    encoder.waitIdle();
    ASSERT_TRUE(events().waitFor([] { return !events().removed.empty(); }));
    EXPECT_EQ(events().discovered, std::vector<std::string>{"First"});
    EXPECT_EQ(events().removed, std::vector<std::string>{"Second"});
    // The single mode change came from the second device, which was never attached.
    EXPECT_EQ(events().modes, std::vector<std::int32_t>{1});
    EXPECT_TRUE(console.lines().empty());
    // Capture still drives the first device.
    EXPECT_EQ(startCapture(), S_OK);
    EXPECT_EQ(encoder.startCalls(device), 1);
    EXPECT_EQ(encoder.startCalls(other), 0);
}

TEST_F(NotifyTest, ReplugOfTheAttachedDeviceIsAnnouncedAsRemovalOnly) {
    attach();
    encoder.removeDevice(device);
    // The replugged device gets a new id, while device still names the old input.
    const int again = encoder.addDevice();
    encoder.waitIdle();
    EXPECT_EQ(events().removed, std::vector<std::string>{"Simulated Encoder"});
    EXPECT_EQ(events().discovered.size(), 1u);
    EXPECT_EQ(startCapture(), S_OK);
    // The start is counted on the old id, so the recorder neither drops its input on removal nor
    // moves on to the replacement.
    EXPECT_EQ(encoder.startCalls(device), 1) << "the old input stays attached";
    EXPECT_EQ(encoder.startCalls(again), 0);
}

TEST_F(NotifyTest, DeviceModesMapToSmallIntegers) {
    attach();
    for (tsr::sdk::FourCC mode :
         {tsr::sdk::kDeviceIdle, tsr::sdk::kDeviceEncoding, tsr::sdk::kDeviceStopping, 0u, fourcc("abcd")}) {
        encoder.changeMode(device, mode);
    }
    encoder.waitIdle();
    // Idle, encoding and stopping become 0, 1 and 2. Zero and the unknown code "abcd" both fall to
    // 3.
    EXPECT_EQ(events().modes, (std::vector<std::int32_t>{0, 1, 2, 3, 3}));
}

TEST_F(NotifyTest, CaptureStartAndStopAreReportedAsModeChanges) {
    attach();
    startCapture();
    stopCapture();
    encoder.waitIdle();
    EXPECT_EQ(events().modes, (std::vector<std::int32_t>{1, 2, 0}));
}

TEST_F(NotifyTest, ADeviceWithoutStreamingInputIsSkippedSilently) {
    start();
    sim::DeviceConfig plain;
    plain.name = u"No input";
    // With no streaming input there is nothing to attach, so the place stays free for the next
    // device.
    plain.streamingInput = false;
    encoder.addDevice(plain);
    encoder.waitIdle();
    EXPECT_TRUE(events().discovered.empty());
    EXPECT_EQ(startCapture(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));

    sim::DeviceConfig real;
    real.name = u"With input";
    device = encoder.addDevice(real);
    encoder.waitIdle();
    EXPECT_EQ(events().discovered, std::vector<std::string>{"With input"});
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(NotifyTest, AFailedCaptureSinkInstallIsPrintedAndTheDeviceStillAttaches) {
    encoder.fail(sim::Op::InputSetCallback, sim::Fault::always(E_FAIL));
    attach();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Unable to set callback: -2147467259"});
    EXPECT_EQ(events().discovered.size(), 1u);
    EXPECT_EQ(startCapture(), S_OK);
}

TEST_F(NotifyTest, NamesReachTheHostInTheAnsiCodePage) {
    struct Case {
        std::u16string name;
        bool hasName;
        std::string expected;
    };
    // The explicit length of 7 is needed because the constructor would otherwise stop at the NUL
    // and hold just "Cam".
    const std::u16string embedded(u"Cam\0Two", 7);
    // The expected bytes are those of code page 1252, where the euro sign is 0x80. Characters it
    // lacks become one question mark each. The last name, 65536 characters long, must arrive
    // without being cut.
    const std::vector<Case> cases = {
        {u"Encoder \u00e9\u00fc\u00df \u20ac", true, "Encoder \xe9\xfc\xdf \x80"},
        {u"Cam \u65e5\u672c", true, "Cam ??"},
        {u"", true, ""},
        {u"ignored", false, ""},  // the name operation yields no string
        {embedded, true, "Cam"},  // a C string ends at the first NUL
        {std::u16string(65536, u'x'), true, std::string(65536, 'x')},
    };
    start();
    for (const Case &c : cases) {
        sim::DeviceConfig config;
        config.name = c.name;
        config.hasName = c.hasName;
        const int id = encoder.addDevice(config);
        // The first device stays attached even when removed, so later ones are not announced as
        // discovered. Their names are therefore checked through the removals, which arrive for
        // every case.
        encoder.removeDevice(id);
    }
    encoder.waitIdle();
    ASSERT_TRUE(events().waitFor([&] { return events().removed.size() == cases.size(); }));
    ASSERT_EQ(events().discovered.size(), 1u);
    EXPECT_EQ(events().discovered[0], cases[0].expected);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(events().removed[i], cases[i].expected) << "case " << i;
    }
}

TEST_F(NotifyTest, WithoutDeviceCallbacksNotificationsAreSkipped) {
    // The callbacks are cleared before the start, so there is no moment in which a notification
    // could still reach the host.
    setDeviceDiscoverCallback(nullptr);
    setDeviceRemovedCallback(nullptr);
    setModeChangeCallback(nullptr);
    start();
    device = encoder.addDevice();
    encoder.changeMode(device, tsr::sdk::kDeviceEncoding);
    encoder.removeDevice(device);
    encoder.waitIdle();
    EXPECT_TRUE(events().discovered.empty());
    // A successful start proves that the arrival was handled, so the empty list is not just a
    // missed notification.
    EXPECT_EQ(startCapture(), S_OK) << "attached all the same";
}

TEST(StreamingDiscoveryCallback, AnswersOnlyItsOwnInterfaceAndCountsNothing) {
    tsr::StreamingDiscoveryCallback &sink = *tsr::currentDiscoveryCallback();
    void *object = &sink;
    EXPECT_EQ(sink.QueryInterface(tsr::sdk::IID_IStreamingDeviceNotificationCallback, &object), S_OK);
    EXPECT_EQ(object, static_cast<tsr::sdk::IStreamingDeviceNotificationCallback *>(&sink));
    for (const IID &other :
         {tsr::sdk::IID_IStreamingH264InputCallback, IID_IUnknown, tsr::sdk::IID_IStreamingDiscovery}) {
        object = &sink;
        EXPECT_EQ(sink.QueryInterface(other, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(sink.QueryInterface(tsr::sdk::IID_IStreamingDeviceNotificationCallback, nullptr), E_POINTER);
    EXPECT_EQ(sink.AddRef(), 1u);
    EXPECT_EQ(sink.Release(), 0u);
}

}  // namespace
}  // namespace tsrtest
