// Four SDK threads delivering at once while the host uses every other export:
// the packet path must keep each packet whole, each thread's packets in
// order, and every byte exactly once.
#include "stress_host.h"

#include <memory>
#include <thread>

namespace tsrstress {
namespace {

// Pairs a record to write with the console lines it must lead to, so one object serves both checks
// of a round.
struct Settings {
    EncodingSetting record;
    std::vector<std::string> report;  // what printInfo prints once it is applied
};

Settings settings(tsr::sdk::FourCC rate, int fps, std::int64_t video, bool bFrames, std::int64_t audio, bool cabac) {
    Settings s{};
    s.record.framerateCode = static_cast<std::int32_t>(rate);
    s.record.videoBitrate = video;
    s.record.bFrames = bFrames ? 1 : 0;
    s.record.audioBitrate = audio;
    s.record.cabac = cabac ? 1 : 0;
    // Only the Fps, Cabac, Bitrate, B-Frames and Audio Bitrate lines follow the arguments; the
    // others stay the same for every record. The report shows `fps` as a plain number, while the
    // record holds the enum code, so the caller must pass a matching pair.
    s.report = {"DisplayMode: 1080p25",
                "Current encoding mode: H.264 720p25 1.2 Mbit/s",
                "Destination Resolution: 1280x720",
                "Fps: " + std::to_string(fps),
                std::string("Cabac: ") + (cabac ? "1" : "0"),
                "Bitrate: " + std::to_string(video),
                std::string("B-Frames: ") + (bFrames ? "1" : "0"),
                "Audio Samplingrate: 48000",
                "Audio Bitrate: " + std::to_string(audio),
                "Audio Channels: 2"};
    return s;
}

class ConcurrentDeliveryTest : public StressTest {};

TEST_F(ConcurrentDeliveryTest, FourThreadsWhileTheHostReadsWritesReportsAndSwapsCallbacks) {
    // With a divisor of 1 this is 2,000,000 / 4 = 500,000 packets per thread.
    const std::uint32_t perThread = static_cast<std::uint32_t>(scaled(2'000'000) / kDeliveryThreads);
    // Packets queued ahead of what the host has seen, per thread: bounds the
    // memory the queues hold, and is well above one batch.
    const std::uint32_t window = 8192;
    const std::uint32_t chunk = 512;

    attach();
    ASSERT_EQ(startCapture(), S_OK);

    // Both flags are declared before `feeders`, so they still exist while its destructor joins the
    // threads after a failed assertion.
    std::atomic<int> feeding{kDeliveryThreads};
    std::atomic<bool> stalled{false};
    Threads feeders(stalled);
    for (int t = 0; t < kDeliveryThreads; ++t) {
        feeders.run([&, t] {
            for (std::uint32_t seq = 0; seq < perThread && !stalled;) {
                // With nothing received yet, seq 8192 still passes and its chunk goes out, but seq
                // 8704 waits until 512 packets of this thread have arrived. Sixty seconds without
                // that progress raise `stalled`, which ends the loops of all feeders.
                if (!eventually([&] { return stalled || host().stream.next(t) + window >= seq; }, 60)) stalled = true;
                std::vector<sim::Packet> packets;
                for (std::uint32_t end = std::min(perThread, seq + chunk); seq < end; ++seq) {
                    packets.push_back(stampedPacket(t, seq));
                }
                encoder.sendPackets(device, std::move(packets), t);
            }
            // Reached after a stall too, so the host loop below cannot wait forever for a feeder
            // that gave up.
            feeding.fetch_sub(1);
        });
    }

    // The two records differ in every field set here, so a write without effect would read back as
    // the previous round's values.
    const Settings one = settings(TSRECORDER_FRAMERATE_50P, 50, 8000000, false, 128000, false);
    const Settings two = settings(TSRECORDER_FRAMERATE_25P, 25, 5000000, true, 192000, true);
    int rounds = 0;
    while (feeding.load() > 0) {
        const Settings &want = rounds % 2 == 0 ? one : two;
        // The captured lines are compared exactly, so each round starts empty, and any line
        // printed by the packet path meanwhile would fail it.
        console.clear();
        ASSERT_EQ(setEncodingSetting(&want.record), 1);
        // The caller owns the returned record; the unique_ptr frees it even when an assertion
        // leaves the test.
        const std::unique_ptr<EncodingSetting> got(getEncodingSetting());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->framerateCode, want.record.framerateCode);
        EXPECT_EQ(got->videoBitrate, want.record.videoBitrate);
        EXPECT_EQ(got->bFrames, want.record.bFrames);
        EXPECT_EQ(got->audioBitrate, want.record.audioBitrate);
        EXPECT_EQ(got->cabac, want.record.cabac);
        printInfo();
        std::vector<std::string> expected = {"New setting applied", "Setting size: 40bytes",
                                             "fps: " + std::to_string(want.record.framerateCode)};
        expected.insert(expected.end(), want.report.begin(), want.report.end());
        ASSERT_EQ(console.lines(), expected) << "round " << rounds;
        // Round 0 replaces the onBatchA registered in SetUp with onBatchB, round 1 switches back,
        // and so on while batches keep arriving.
        setMPEG2TSPacketCallback(rounds % 2 == 0 ? onBatchB : onBatchA);
        ++rounds;
    }
    feeders.join();
    ASSERT_FALSE(stalled) << "delivery stopped making progress";
    // The totals are read only after the feeders have queued everything, the simulator has drained
    // and the capture has stopped.
    encoder.waitIdle();
    ASSERT_EQ(stopCapture(), S_OK);

    expectCleanStream();
    for (int t = 0; t < kDeliveryThreads; ++t) {
        EXPECT_EQ(host().stream.next(t), perThread) << "thread " << t << " lost packets";
    }
    EXPECT_EQ(host().stream.packets(), static_cast<std::uint64_t>(perThread) * kDeliveryThreads);
    // Each callback raises its own counter once and feeds the checker once, so a batch is counted
    // under exactly one of the two.
    EXPECT_EQ(host().batchesA + host().batchesB, host().stream.batches());
    RecordProperty("host_rounds", rounds);
}

}  // namespace
}  // namespace tsrstress
