// The batch latency bound (setBatchLatency): held bytes go out at the first
// packet that finds the oldest of them at least the bound old; without a
// bound, full batches and no clock read. Time is a fake clock the test
// moves, read by the packet path on the simulator's delivery thread.
#include "recorder_fixture.h"

#include "batch_clock.h"
#include "recorder_state.h"

#include <atomic>
#include <climits>

namespace tsrtest {
namespace {

// A performance counter at its usual 10 MHz and a fast counter that runs
// three times as fast from an arbitrary start, both moved by the test.
constexpr std::int64_t kTicksPerMs = 10000;
std::atomic<std::int64_t> now{0};
std::atomic<std::int64_t> fastLead{0};  // extra fast ticks: a fast clock that runs away
std::atomic<int> preciseReads{0};
std::atomic<int> fastReads{0};

std::int64_t precise() {
    ++preciseReads;
    return now.load();
}
std::int64_t frequency() { return 1000 * kTicksPerMs; }
std::int64_t fast() {
    ++fastReads;
    return 3 * now.load() + fastLead.load() + 123456789;
}

const tsr::ClockSource kWithFastClock{precise, frequency, fast};
const tsr::ClockSource kPreciseOnly{precise, frequency, nullptr};

class LatencyTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        now = 1000 * kTicksPerMs;
        fastLead = 0;
        tsr::recorder.batches.useClock(&kWithFastClock);
        attach();
        ASSERT_EQ(startCapture(), S_OK);
        encoder.waitIdle();
    }
    void TearDown() override {
        RecorderTest::TearDown();
        setBatchLatency(0);
        tsr::recorder.batches.useClock(nullptr);
    }

    static void at(double ms) { now = 1000 * kTicksPerMs + static_cast<std::int64_t>(ms * kTicksPerMs); }

    // One packet of `size` bytes at `ms` on the test's clock; returns its bytes.
    std::vector<std::uint8_t> packetAt(double ms, std::size_t size = 188) {
        at(ms);
        auto bytes = pattern(size, ++seed_);
        deliver({bytes});
        return bytes;
    }

    // Two batches 200 ms apart measure the fast clock's rate; the capture
    // then starts again with an empty buffer and no events.
    void calibrate() {
        packetAt(0);
        packetAt(200);
        ASSERT_EQ(stopCapture(), S_OK);
        ASSERT_EQ(startCapture(), S_OK);
        events().reset();
    }

    static std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> all;
        for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }

private:
    std::uint32_t seed_ = 0;
};

TEST_F(LatencyTest, HeldBytesGoOutAtTheFirstPacketAfterTheOldestReachesTheBound) {
    // With the fast clock not yet calibrated and once it is (the first
    // batch's start and one 100 ms later calibrate it), and with no fast clock.
    struct Case {
        const char *name;
        const tsr::ClockSource *clock;
        double start;
    };
    for (const Case c : {Case{"uncalibrated", &kWithFastClock, 0}, Case{"calibrated", &kWithFastClock, 500},
                         Case{"precise only", &kPreciseOnly, 0}}) {
        SCOPED_TRACE(c.name);
        tsr::recorder.batches.useClock(c.clock);
        ASSERT_EQ(setBatchLatency(10), 1);
        if (c.start > 0) calibrate();
        events().reset();
        const double t = c.start;
        const auto a = packetAt(t), b = packetAt(t + 5), c1 = packetAt(t + 9.999);
        EXPECT_TRUE(events().sizes().empty()) << "nothing has waited 10 ms yet";
        const auto d = packetAt(t + 10);
        EXPECT_EQ(events().sizes(), std::vector<std::int32_t>{3 * 188}) << "the bound is reached at 10 ms";
        EXPECT_EQ(events().received(), join({a, b, c1})) << "the packet that sent them is held";

        // The next batch is timed from the packet that started it.
        const auto e = packetAt(t + 19.9);
        EXPECT_EQ(events().sizes().size(), 1u);
        const auto f = packetAt(t + 300);
        EXPECT_EQ(events().sizes(), (std::vector<std::int32_t>{3 * 188, 2 * 188})) << "late packets send at once";
        ASSERT_EQ(stopCapture(), S_OK);
        EXPECT_EQ(events().received(), join({a, b, c1, d, e, f}));
        ASSERT_EQ(startCapture(), S_OK);
    }
}

TEST_F(LatencyTest, ZeroKeepsFullBatchesAndReadsNoClock) {
    ASSERT_EQ(setBatchLatency(0), 1);
    preciseReads = 0;
    fastReads = 0;
    std::vector<std::uint8_t> sent;
    for (int i = 0; i < 700; ++i) {
        const auto bytes = packetAt(i * 1000.0);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(events().sizes(), std::vector<std::int32_t>{697 * 188}) << "only a full buffer sends";
    EXPECT_EQ(preciseReads.load(), 0);
    EXPECT_EQ(fastReads.load(), 0);
    stopCapture();
    EXPECT_EQ(events().received(), sent);
}

TEST_F(LatencyTest, AFullBufferStillSendsAndStartsTheNextTimedBatch) {
    ASSERT_EQ(setBatchLatency(10), 1);
    const auto a = packetAt(0, 131000);
    const auto b = packetAt(9, 100);  // brings the buffer to 131100 bytes: sends a first
    EXPECT_EQ(events().sizes(), std::vector<std::int32_t>{131000});
    packetAt(18);
    EXPECT_EQ(events().sizes().size(), 1u) << "b's batch began at 9 ms";
    packetAt(19);
    EXPECT_EQ(events().sizes(), (std::vector<std::int32_t>{131000, 100 + 188}));
    const auto big = packetAt(19.5, 200000);
    EXPECT_EQ(events().sizes().back(), 200000) << "an oversized payload still goes whole";
    const auto c = packetAt(40), d = packetAt(49);
    EXPECT_EQ(events().sizes().back(), 200000) << "the batch after it is timed from its first packet";
    stopCapture();
    EXPECT_EQ(events().sizes().back(), 2 * 188);
}

TEST_F(LatencyTest, ANegativeBoundIsRefusedAndChangesNothing) {
    ASSERT_EQ(setBatchLatency(10), 1);
    for (const std::int32_t bad : {-1, -10, INT32_MIN}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(setBatchLatency(bad), 0);
        EXPECT_EQ(tsr::recorder.batches.latency(), 10);
    }
    packetAt(0);
    packetAt(10);
    EXPECT_EQ(events().sizes(), std::vector<std::int32_t>{188}) << "the 10 ms bound still holds";
    for (const std::int32_t good : {0, 1, INT32_MAX}) {
        EXPECT_EQ(setBatchLatency(good), 1);
        EXPECT_EQ(tsr::recorder.batches.latency(), good);
    }
}

TEST_F(LatencyTest, ABoundSetDuringACaptureTakesEffectAtTheNextPacket) {
    const auto a = packetAt(0), b = packetAt(50);
    ASSERT_EQ(setBatchLatency(10), 1);
    const auto c = packetAt(100);
    EXPECT_TRUE(events().sizes().empty()) << "bytes held without a bound are timed from the first packet under one";
    const auto d = packetAt(109);
    EXPECT_TRUE(events().sizes().empty());
    const auto e = packetAt(110);
    EXPECT_EQ(events().received(), join({a, b, c, d}));

    // A new bound keeps the batch's start; 0 turns the bound off at once.
    ASSERT_EQ(setBatchLatency(50), 1);
    packetAt(150);
    EXPECT_EQ(events().sizes().size(), 1u);
    ASSERT_EQ(setBatchLatency(5), 1);
    packetAt(151);
    EXPECT_EQ(events().sizes(), (std::vector<std::int32_t>{4 * 188, 2 * 188}));
    ASSERT_EQ(setBatchLatency(0), 1);
    packetAt(1000);
    packetAt(100000);
    EXPECT_EQ(events().sizes().size(), 2u);
    stopCapture();
    EXPECT_EQ(events().sizes().back(), 3 * 188);
}

TEST_F(LatencyTest, TheBoundOutlivesShutdownAndInit) {
    ASSERT_EQ(setBatchLatency(10), 1);
    stopCapture();
    shutdownRecorders();
    events().reset();
    start();  // the same device is announced again
    ASSERT_TRUE(events().waitFor([] { return !events().discovered.empty(); }));
    ASSERT_EQ(startCapture(), S_OK);
    packetAt(0);
    packetAt(10);
    EXPECT_EQ(events().sizes(), std::vector<std::int32_t>{188});
}

TEST_F(LatencyTest, AFastClockThatRunsAheadNeverSendsEarly) {
    ASSERT_EQ(setBatchLatency(10), 1);
    calibrate();
    packetAt(500);
    fastLead = 3000 * kTicksPerMs;  // the fast clock jumps a second ahead
    preciseReads = 0;
    packetAt(501);
    packetAt(502);
    EXPECT_TRUE(events().sizes().empty()) << "the performance counter has the last word";
    EXPECT_EQ(preciseReads.load(), 2) << "and is asked once the fast clock says the bound passed";
    packetAt(510);
    EXPECT_EQ(events().sizes(), std::vector<std::int32_t>{3 * 188});
}

TEST_F(LatencyTest, CalibratedPacketsReadOnlyTheFastClock) {
    ASSERT_EQ(setBatchLatency(10), 1);
    calibrate();
    packetAt(500);  // starts a batch: one precise reading
    preciseReads = 0;
    for (int i = 1; i < 10; ++i) packetAt(500 + i);
    EXPECT_EQ(preciseReads.load(), 0);
    packetAt(510);
    EXPECT_EQ(preciseReads.load(), 2) << "one to confirm the bound, one to time the next batch";
}

}  // namespace
}  // namespace tsrtest
