// shutdownRecorders while packets arrive, and initRecorders/shutdownRecorders
// cycles raced by device arrivals, removals and packets: no crash, no
// sanitizer report, and nothing reaches the host once shutdown has returned.
#include "stress_host.h"

#include <random>

namespace tsrstress {
namespace {

class ShutdownRaceTest : public StressTest {};

TEST_F(ShutdownRaceTest, ShutdownDuringDeliveryDropsOnlyWhatFollowsIt) {
    const int rounds = scaled(40);
    const std::uint32_t perThread = 4000;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        host().stream.reset();
        host().quiet = false;
        attach();
        ASSERT_EQ(startCapture(), S_OK);
        const int base = encoder.deliveredPackets(device);
        for (int t = 0; t < kDeliveryThreads; ++t) {
            std::vector<sim::Packet> packets;
            for (std::uint32_t seq = 0; seq < perThread; ++seq) packets.push_back(stampedPacket(t, seq));
            encoder.sendPackets(device, std::move(packets), t);
        }
        // Shut down somewhere in the middle of the flood.
        const int into = base + 200 + (round * 997) % static_cast<int>(perThread * 2);
        ASSERT_TRUE(eventually([&] { return encoder.deliveredPackets(device) >= into; }))
            << encoder.deliveredPackets(device) << " of " << into << " delivered";
        shutdownRecorders();
        host().quiet = true;
        encoder.waitIdle();

        expectCleanStream();
        // Whatever arrived is, per thread, an unbroken run from the first
        // packet on (the checker refuses gaps), and the flood went on after.
        std::uint64_t received = 0;
        for (int t = 0; t < kDeliveryThreads; ++t) received += host().stream.next(t);
        EXPECT_EQ(received, host().stream.packets());
        // Every packet the sink took before shutdown reached the host.
        EXPECT_GE(received, static_cast<std::uint64_t>(into - base)) << "the tail was lost at shutdown";
        // Stopping afterwards has no buffer left to hand over.
        stopCapture();
        encoder.waitIdle();
        expectCleanStream();
    }
}

TEST_F(ShutdownRaceTest, InitAndShutdownCyclesRacedByArrivalsRemovalsAndPackets) {
    const int cycles = 400;  // cheap enough under every sanitizer
    std::atomic<bool> stop{false};
    std::atomic<int> devices{0};
    std::atomic<std::uint32_t> sequence[kDeliveryThreads] = {};
    Threads racers(stop);

    // Devices come and go; each lives for a few of the host's cycles.
    racers.run([&] {
        std::minstd_rand random(7);
        std::vector<int> present;
        while (!stop) {
            if (present.size() < 3 || random() % 3 != 0) {
                present.push_back(encoder.addDevice());
                devices = present.back() + 1;
            }
            if (present.size() > 1 && random() % 2 == 0) {
                const std::size_t pick = random() % present.size();
                encoder.removeDevice(present[pick]);
                present.erase(present.begin() + static_cast<std::ptrdiff_t>(pick));
            }
            if (!present.empty()) encoder.changeMode(present[random() % present.size()], tsr::sdk::kDeviceEncoding);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Packets to any device, attached or not, on every delivery thread. Only
    // the attached device's input has the capture sink installed.
    racers.run([&] {
        std::minstd_rand random(11);
        while (!stop) {
            const int count = devices.load();
            if (count == 0) {
                std::this_thread::yield();
                continue;
            }
            for (int t = 0; t < kDeliveryThreads; ++t) {
                std::vector<sim::Packet> packets;
                for (int i = 0; i < 16; ++i) packets.push_back(stampedPacket(t, sequence[t]++));
                encoder.sendPackets(static_cast<int>(random() % static_cast<unsigned>(count)), std::move(packets), t);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    setMPEG2TSPacketCallback([](const unsigned char *, std::int32_t size) {
        if (host().quiet) host().violations.fetch_add(1);
        if (size <= 0) host().violations.fetch_add(1000000);
    });
    std::minstd_rand random(3);
    int started = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        host().quiet = false;
        ASSERT_EQ(initRecorders(), 1) << "cycle " << cycle;
        if (random() % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        if (random() % 2 == 0 && startCapture() == S_OK) {
            ++started;
            stopCapture();
        }
        shutdownRecorders();
        host().quiet = true;
        ASSERT_EQ(host().violations.load(), 0) << "a callback ran after shutdownRecorders returned, cycle " << cycle;
    }
    stop = true;
    racers.join();
    encoder.waitIdle();
    EXPECT_EQ(host().violations.load(), 0);
    EXPECT_EQ(encoder.installedSinks(), 0);
    RecordProperty("captures", started);
    RecordProperty("announced", host().discovered.load());
}

// initRecorders and shutdownRecorders overlapping on several threads (which
// the header forbids) read a discovery object another thread had just
// released: now they take turns. Every start succeeds and, at the end, no
// sink is left installed.
TEST_F(ShutdownRaceTest, InitAndShutdownOverlappingOnSeveralThreadsTakeTurns) {
    const int perThread = scaled(200);
    encoder.addDevice();
    std::atomic<bool> stop{false};
    std::atomic<int> failedStarts{0};
    Threads cyclers(stop);
    for (int t = 0; t < 4; ++t) {
        cyclers.run([&] {
            for (int i = 0; i < perThread && !stop; ++i) {
                if (initRecorders() != 1) failedStarts.fetch_add(1);
                shutdownRecorders();
            }
        });
    }
    cyclers.join();
    encoder.waitIdle();
    EXPECT_EQ(failedStarts.load(), 0);
    EXPECT_EQ(encoder.installedSinks(), 0);
}

}  // namespace
}  // namespace tsrstress
