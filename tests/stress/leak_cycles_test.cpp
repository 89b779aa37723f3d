// A thousand full recorder lifetimes: start, device arrival, settings read
// and written, the report, a short capture, removals and mode changes, then
// shutdown. Run under valgrind memcheck in the plain host build (any leak of
// any kind or any invalid access fails it), natively under the sanitizers.
#include "stress_host.h"

#include "lifecycle.h"

#include <memory>

namespace tsrstress {
namespace {

class LeakCyclesTest : public StressTest {};

TEST_F(LeakCyclesTest, InitShutdownCyclesWithArrivalsSettingsAndReportsReleaseEverything) {
    const int cycles = 1000 / (kDivisor > 1 ? 4 : 1);
    int devices = 0;
    int attached = encoder.addDevice();
    ++devices;
    EncodingSetting record{};
    record.framerateCode = static_cast<std::int32_t>(TSRECORDER_FRAMERATE_30P);
    record.videoBitrate = 6000000;
    record.bFrames = 1;
    record.audioBitrate = 128000;
    record.cabac = 1;

    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int announced = host().discovered.load();
        ASSERT_EQ(initRecorders(), 1) << "cycle " << cycle;
        ASSERT_TRUE(host().waitDiscovered(announced + 1)) << "cycle " << cycle;

        std::unique_ptr<EncodingSetting> read(getEncodingSetting());
        ASSERT_NE(read, nullptr);
        record.videoBitrate = 6000000 + cycle;
        EXPECT_EQ(setEncodingSetting(&record), 1);
        printInfo();

        ASSERT_EQ(startCapture(), S_OK);
        std::vector<sim::Packet> packets;
        for (std::uint32_t seq = 0; seq < 8; ++seq)
            packets.push_back(stampedPacket(0, static_cast<std::uint32_t>(cycle) * 8 + seq));
        packets.push_back(sim::Packet{{1, 2, 3}, -1, false});  // refused, and released all the same
        encoder.sendPackets(attached, std::move(packets));
        encoder.waitIdle();
        ASSERT_EQ(stopCapture(), S_OK);

        if (cycle % 10 == 0) {
            // A second device arrives and leaves; the attached one changes mode.
            const int other = encoder.addDevice();
            ++devices;
            encoder.changeMode(attached, tsr::sdk::kDeviceEncoding);
            encoder.removeDevice(other);
        }
        if (cycle % 250 == 249) {
            // The attached device is unplugged and replaced: the next start
            // attaches the new one.
            encoder.removeDevice(attached);
            attached = encoder.addDevice();
            ++devices;
        }
        encoder.waitIdle();
        shutdownRecorders();
        console.clear();
    }
    tsr::detachInput();
    expectCleanStream();
    EXPECT_EQ(host().stream.packets(), static_cast<std::uint64_t>(cycles) * 8);
    // Devices stay with the simulator until it ends; every other SDK object
    // the library obtained (discovery objects, modes, copies, packets) is gone.
    EXPECT_EQ(encoder.liveObjects(), devices);
}

}  // namespace
}  // namespace tsrstress
