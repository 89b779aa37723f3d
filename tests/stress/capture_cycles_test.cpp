// startCapture/stopCapture cycles while the device's stream thread delivers
// back to back: when stopCapture returns, the host holds every byte that
// reached the library before it, and nothing arrives between captures.
#include "stress_host.h"

#include <memory>

namespace tsrstress {
namespace {

class CaptureCyclesTest : public StressTest {};

TEST_F(CaptureCyclesTest, EachStopHandsOverEverythingDeliveredBeforeIt) {
    const int cycles = scaled(1000);
    attach();
    encoder.setPacketSource(device, std::make_shared<StampedSource>(), false);

    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int delivered = encoder.deliveredPackets(device);
        EXPECT_EQ(host().stream.packets(), static_cast<std::uint64_t>(delivered))
            << "bytes reached the host between captures, cycle " << cycle;
        ASSERT_EQ(startCapture(), S_OK);
        // Stop at a different point of the stream each time, always mid-flow.
        const int atLeast = delivered + 1 + cycle % 97;
        ASSERT_TRUE(eventually([&] { return encoder.deliveredPackets(device) >= atLeast; }))
            << "the stream did not flow, cycle " << cycle;
        setMPEG2TSPacketCallback(cycle % 2 == 0 ? onBatchA : onBatchB);
        ASSERT_EQ(stopCapture(), S_OK);
        // The sink was called for exactly this many packets, and no stream
        // packet arrives after stop returns.
        const std::uint64_t sent = static_cast<std::uint64_t>(encoder.deliveredPackets(device));
        ASSERT_EQ(host().stream.packets(), sent) << "the tail of capture " << cycle << " is missing";
        ASSERT_EQ(host().stream.next(0), sent);
        if (cycle % 64 == 0) {
            const auto errors = host().stream.errors();
            ASSERT_TRUE(errors.empty()) << testing::PrintToString(errors);
        }
    }
    expectCleanStream();
    RecordProperty("packets", static_cast<int>(host().stream.packets()));
}

}  // namespace
}  // namespace tsrstress
