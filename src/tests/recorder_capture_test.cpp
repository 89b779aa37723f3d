// The packet path: batching at the 131072-byte threshold, the final batch at
// stop and shutdown, and the packets the library must refuse.
#include "recorder_fixture.h"

#include "recorder_state.h"

#include <atomic>
#include <climits>
#include <thread>

namespace tsrtest {
namespace {

// Drives packets through the whole recording path and checks what reaches the host. SetUp attaches
// a simulated device and starts a capture; sendAll then feeds patterned payloads in, and the host
// callbacks note each batch's size, bytes and thread in events(). Most tests look at the sizes
// while some bytes are still held, then call stopCapture to flush the tail and compare everything
// received with everything sent. The order matters: comparing before the stop would miss the held
// bytes.
class CaptureTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        attach();
        ASSERT_EQ(startCapture(), S_OK);
        // Lets work the simulator still has queued from attaching and starting run out before a
        // test sends or counts anything.
        encoder.waitIdle();
    }

    // Sends payloads and returns everything they hold, back to back.
    std::vector<std::uint8_t> sendAll(const std::vector<std::size_t> &sizes, std::uint32_t seed = 1) {
        std::vector<std::vector<std::uint8_t>> payloads;
        std::vector<std::uint8_t> all;
        for (std::size_t size : sizes) {
            // Each payload gets the next seed, so a lost, repeated or swapped payload shows when
            // the bytes are compared.
            payloads.push_back(pattern(size, seed++));
            all.insert(all.end(), payloads.back().begin(), payloads.back().end());
        }
        deliver(payloads);
        return all;
    }
};

TEST_F(CaptureTest, EqualPayloadsAreHeldUntilTheNextWouldReachTheThreshold) {
    struct Case {
        std::size_t payload;
        std::int32_t wholeBatch;  // the largest multiple of payload below 131072
    };
    // With 188-byte packets, 697 make 131036 bytes and a 698th would make 131224, so packet 698
    // sends the first 697 and is itself held. Sending 2 * 697 + 1 = 1395 packets therefore yields
    // two batches and one held packet. For 65536 a second payload would land exactly on 131072, so
    // a batch is a single payload.
    for (const Case c : {Case{188, 697 * 188}, Case{1316, 99 * 1316}, Case{65536, 65536}, Case{7, 18724 * 7}}) {
        SCOPED_TRACE(c.payload);
        events().reset();
        // Two whole batches go out; the packet that sent the second one stays.
        const std::size_t count = 2 * (static_cast<std::size_t>(c.wholeBatch) / c.payload) + 1;
        const auto sent = sendAll(std::vector<std::size_t>(count, c.payload));
        EXPECT_EQ(events().sizes(), (std::vector<std::int32_t>{c.wholeBatch, c.wholeBatch}));
        // The last packet is still in the buffer; without this stop received() would be one
        // payload short of sent.
        ASSERT_EQ(stopCapture(), S_OK);
        EXPECT_EQ(events().received(), sent);
        ASSERT_EQ(startCapture(), S_OK);
    }
}

TEST_F(CaptureTest, ExactlyTheThresholdTriggersTheBatchOneBelowDoesNot) {
    sendAll({131000, 71});
    EXPECT_TRUE(events().sizes().empty()) << "131071 bytes still fit";
    sendAll({1});
    EXPECT_EQ(events().sizes(), std::vector<std::int32_t>{131071});

    events().reset();
    // Flushes the single byte left from the first half. If it stayed, the batch below would be
    // 131001 bytes instead of 131000. The capture is not started again, yet packets delivered
    // after the stop are still expected to be batched.
    stopCapture();
    events().reset();
    sendAll({131000, 72});
    EXPECT_EQ(events().sizes(), std::vector<std::int32_t>{131000}) << "reaching 131072 sends the batch first";
}

// stopCapture, shutdownRecorders and initRecorders wait for the packet
// callback under way: called from inside it they waited for themselves and
// never returned. Now each is refused with a line, and nothing else changes.
TEST_F(CaptureTest, StopShutdownAndInitFromInsideThePacketCallbackAreRefusedWithALine) {
    // Static because the callback is a plain function pointer, so its lambda can't capture locals;
    // atomic because it writes them on another thread than the one that reads them. The -1 tells a
    // call that never happened from a refusal, which returns 0.
    static std::atomic<std::int32_t> stopped{0};
    static std::atomic<int> started{-1};
    static std::atomic<int> calls{0};
    setMPEG2TSPacketCallback([](const unsigned char *data, std::int32_t size) {
        stopped = stopCapture();
        shutdownRecorders();
        started = initRecorders();
        ++calls;
        // Stores the batch where received() looks, so the final comparison covers this callback's
        // batch as well as the later one.
        HostEvents &e = events();
        std::lock_guard<std::mutex> lock(e.mutex);
        e.bytes.insert(e.bytes.end(), data, data + size);
    });
    // 131000 + 100 reaches the threshold, so the callback runs exactly once, with 131000 bytes,
    // and 100 bytes stay held while the refused calls are made.
    const auto sent = sendAll({131000, 100});
    ASSERT_EQ(calls.load(), 1);
    EXPECT_EQ(stopped.load(), static_cast<std::int32_t>(0x8007046B)) << "HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK)";
    EXPECT_EQ(started.load(), 0);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "stopCapture was called from inside the packet callback and did nothing: call it from a thread of "
                  "your own",
                  "shutdownRecorders was called from inside the packet callback and did nothing: call it from a "
                  "thread of your own",
                  "initRecorders was called from inside the packet callback and did nothing: call it from a thread "
                  "of your own"}));
    EXPECT_TRUE(encoder.capturing(device)) << "the capture runs on";
    // The final batch is handed over inside stopCapture; with the test's callback still set, that
    // batch would make the three refused calls again.
    registerRecordingCallbacks();
    const auto more = sendAll({200}, 9);
    ASSERT_EQ(stopCapture(), S_OK);
    std::vector<std::uint8_t> all = sent;
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_EQ(events().received(), all) << "the buffer and the discovery were left alone";
}

// The empty payload must neither flush the 100 bytes already held nor show up as a batch of size
// 0.
TEST_F(CaptureTest, EmptyPayloadChangesNothing) {
    const auto sent = sendAll({100, 0, 100});
    EXPECT_TRUE(events().sizes().empty());
    stopCapture();
    EXPECT_EQ(events().sizes(), std::vector<std::int32_t>{200});
    EXPECT_EQ(events().received(), sent);
}

// The 131072-byte payload first pushes out the 500 held bytes, then goes out whole, which keeps
// the stream in order; the 10 MiB payload does the same to the 300. The last one, at 131071 bytes,
// is one below the threshold and waits for the stop.
TEST_F(CaptureTest, OversizedPayloadFollowsTheBufferedBytesAsABatchOfItsOwn) {
    const auto sent = sendAll({500, 131072, 300, std::size_t{10} * 1024 * 1024, 131071});
    EXPECT_EQ(events().sizes(), (std::vector<std::int32_t>{500, 131072, 300, 10 * 1024 * 1024}));
    stopCapture();
    EXPECT_EQ(events().sizes().back(), 131071);
    EXPECT_EQ(events().received(), sent);
}

TEST_F(CaptureTest, MalformedPacketsAreDroppedAndReleased) {
    const int liveBefore = encoder.liveObjects();
    // The second field overrides the size a packet reports; left empty, the packet reports its
    // real size. Good packets at both ends show that a bad one neither damages the held bytes nor
    // blocks those after it.
    std::vector<sim::Packet> packets;
    packets.push_back({pattern(10, 1), {}, false});
    packets.push_back({pattern(10, 2), -1, false});
    packets.push_back({pattern(10, 3), INT32_MIN, false});
    packets.push_back({pattern(10, 4), {}, true});  // positive size, null payload
    packets.push_back({pattern(10, 5), {}, false});
    deliver(std::move(packets));
    stopCapture();
    auto expected = pattern(10, 1);
    const auto last = pattern(10, 5);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(events().received(), expected);
    EXPECT_EQ(encoder.liveObjects(), liveBefore) << "every packet is released";
}

TEST_F(CaptureTest, StopHandsOverTheTailOnTheCallingThreadAndEmptiesTheBuffer) {
    const auto first = sendAll({188, 188, 188});
    EXPECT_TRUE(events().sizes().empty());
    ASSERT_EQ(stopCapture(), S_OK);
    ASSERT_EQ(events().sizes(), std::vector<std::int32_t>{3 * 188});
    // Full batches go out on the delivery thread, but the tail must come on the thread that called
    // stopCapture, before that call returns.
    EXPECT_EQ(events().batchThreads.back(), std::this_thread::get_id());
    EXPECT_EQ(events().received(), first);

    events().reset();
    ASSERT_EQ(startCapture(), S_OK);
    // Seed 99 differs from the seeds 1 to 3 used above, so leftovers of the first capture could
    // not pass for these bytes.
    const auto second = sendAll({1316}, 99);
    stopCapture();
    EXPECT_EQ(events().received(), second) << "the next capture starts with only its own bytes";
}

// A stop with nothing held must not call the host with a batch of size 0.
TEST_F(CaptureTest, StopWithAnEmptyBufferDeliversNothing) {
    stopCapture();
    EXPECT_TRUE(events().sizes().empty());
}

TEST_F(CaptureTest, ShutdownDeliversTheTailThenDropsLaterPackets) {
    const auto sent = sendAll({1000});
    shutdownRecorders();
    EXPECT_EQ(events().received(), sent);
    EXPECT_EQ(events().batchThreads.back(), std::this_thread::get_id());

    const int liveBefore = encoder.liveObjects();
    console.clear();
    // Shutdown took the buffer but did not end the capture, so these packets still arrive. Their
    // sizes are added up, 2000 + 200000 = 202000, for the line that stopCapture prints.
    sendAll({2000, 200000});
    stopCapture();
    EXPECT_EQ(events().received(), sent) << "no buffer, no delivery";
    EXPECT_EQ(encoder.liveObjects(), liveBefore);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Dropped 202000 bytes of capture that arrived after "
                                                        "shutdownRecorders; call stopCapture before "
                                                        "shutdownRecorders to receive them"})
        << "the loss is reported once, when the capture ends";
    console.clear();
    // A second stop stays silent because the count of dropped bytes starts over once reported.
    stopCapture();
    EXPECT_TRUE(console.lines().empty());
}

namespace {
std::vector<std::int32_t> otherSizes;
void otherCallback(const unsigned char *, std::int32_t size) { otherSizes.push_back(size); }
}  // namespace

TEST_F(CaptureTest, ANewPacketCallbackReceivesTheNextBatch) {
    otherSizes.clear();
    sendAll({100000});
    setMPEG2TSPacketCallback(otherCallback);
    // This packet would bring the buffer to 200000, so the first 100000 bytes go out now. They
    // were collected under the old callback, but the one set at the moment of sending gets them.
    sendAll({100000});
    stopCapture();
    EXPECT_TRUE(events().sizes().empty());
    EXPECT_EQ(otherSizes, (std::vector<std::int32_t>{100000, 100000}));
}

TEST_F(CaptureTest, WithoutAPacketCallbackBatchesAreSkipped) {
    setMPEG2TSPacketCallback(nullptr);
    // The second and third packets each trigger a send. With no callback the bytes are discarded
    // rather than kept, so the callback registered later sees none of them.
    sendAll({100000, 100000, 200000});
    stopCapture();
    registerRecordingCallbacks();
    // These 10 bytes arrive between two captures. startCapture leaves them in the buffer, and the
    // next stop hands them over.
    const auto sent = sendAll({10});
    startCapture();
    stopCapture();
    EXPECT_EQ(events().received(), sent);
}

TEST_F(CaptureTest, InputEventsPrintOneLineEach) {
    console.clear();
    encoder.inputEvent(device, sim::InputEvent::ScanningChanged);
    encoder.inputEvent(device, sim::InputEvent::ConnectorChanged);
    encoder.inputEvent(device, sim::InputEvent::VideoInputModeChanged);
    encoder.waitIdle();
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"InputConnectorScanningChanged!", "InputConnectorChanged!",
                                                         "VideoInputModeChanged!"}));
}

TEST(StreamingCaptureCallback, AnswersOnlyItsOwnInterfaceAndCountsNothing) {
    // The sink is a member of the global recorder, so reference counts must not decide its
    // lifetime: AddRef and Release return fixed values, and the calls after Release still use the
    // object.
    tsr::StreamingCaptureCallback &sink = tsr::recorder.captureCallback;
    void *object = &sink;
    EXPECT_EQ(sink.QueryInterface(tsr::sdk::IID_IStreamingH264InputCallback, &object), S_OK);
    EXPECT_EQ(object, static_cast<tsr::sdk::IStreamingH264InputCallback *>(&sink));
    // Preset to a non-null value so that the check below proves a refused query clears the output
    // pointer.
    object = &sink;
    EXPECT_EQ(sink.QueryInterface(tsr::sdk::IID_IStreamingDeviceNotificationCallback, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(sink.QueryInterface(tsr::sdk::IID_IStreamingH264InputCallback, nullptr), E_POINTER);
    EXPECT_EQ(sink.AddRef(), 1u);
    EXPECT_EQ(sink.Release(), 0u);
    EXPECT_EQ(sink.H264NotificationIgnored3(), S_OK);
    EXPECT_EQ(sink.H264NotificationIgnored4(), S_OK);
    EXPECT_EQ(sink.H264TSPacketArrived(nullptr), S_OK);
}

}  // namespace
}  // namespace tsrtest
