// The packet path takes no heap memory: not per packet, not per batch, not
// for an oversized payload. Counted, not timed.
#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "devices.h"
#include "fixed_packet.h"
#include "lifecycle.h"
#include "narrow_name.h"
#include "recorder_state.h"
#include "simulator.h"
#include "tsrecorder.h"

#include <memory>

namespace tsrbench {
namespace {

std::int64_t received = 0;
void countingHost(const unsigned char *, std::int32_t size) { received += size; }

// Registers the simulated encoder and starts the recorder around each test. gtest runs TearDown
// even when the assertion in SetUp fails, so the cleanup also has to cope with a recorder that did
// not start.
class PacketPathAllocations : public testing::Test {
protected:
    void SetUp() override {
        encoder.registerClass();
        ASSERT_EQ(initRecorders(), 1);
        setMPEG2TSPacketCallback(countingHost);
        // The total is a global shared by the tests, so each one has to start from zero.
        received = 0;
    }
    void TearDown() override {
        // Shutting down can still deliver a last partial batch, so the host callback is cleared
        // only at the end.
        shutdownRecorders();
        encoder.waitIdle();
        tsr::detachInput();
        encoder.unregisterClass();
        setMPEG2TSPacketCallback(nullptr);
    }
    sim::Simulator encoder;
};

TEST_F(PacketPathAllocations, NoneForAnyPacketSizeOrBatch) {
    // The vector owns the packets: their Release only lowers a number and never deletes.
    std::vector<std::unique_ptr<FixedPacket>> packets;
    std::int64_t total = 0;
    // The sizes straddle the 131072-byte batch buffer: one byte below it, exactly its size, and
    // eight times it (1 << 20). One round adds up to 1377948 bytes, so 200 rounds must deliver
    // 275589600.
    for (std::size_t size : {188u, 1316u, 1u, 65536u, 131071u, 131072u, 1u << 20, 188u}) {
        packets.push_back(std::make_unique<FixedPacket>(size));
        total += static_cast<std::int64_t>(size);
    }
    const int rounds = 200;
    std::uint64_t allocations = 0;
    {
        // Counting covers this thread only, which is why the sink is called directly here. The
        // block keeps packet creation and the gtest checks out of the count.
        AllocationCount count;
        for (int round = 0; round < rounds; ++round) {
            for (auto &packet : packets) tsr::recorder.captureCallback.H264TSPacketArrived(packet.get());
        }
        allocations = count.count();
    }
    shutdownRecorders();  // hands over the tail
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(received, total * rounds) << "the packets did go through the library";
    // A packet starts with one reference, so 1 means AddRef and Release balanced over all 200
    // rounds.
    for (auto &packet : packets) EXPECT_EQ(packet->refs(), 1u) << "each packet released as often as referenced";
}

// A handle of the device interface takes the same path: its own sink and
// buffer, and its callback with a user pointer.
void countingHandleHost(const unsigned char *, std::int32_t size, void *user) {
    *static_cast<std::int64_t *>(user) += size;
}

TEST_F(PacketPathAllocations, NoneThroughAHandle) {
    TsrContext *context = nullptr;
    ASSERT_EQ(tsrCreateContext(nullptr, nullptr, &context), S_OK);
    // The flat exports attach the first; the handle opens the second.
    encoder.addDevice();
    encoder.addDevice();
    encoder.waitIdle();
    TsrDeviceId ids[2] = {};
    std::int32_t count = 0;
    ASSERT_EQ(tsrListDevices(context, ids, 2, &count), S_OK);
    TsrDevice *handle = nullptr;
    ASSERT_EQ(tsrOpenDevice(context, ids[1], &handle), S_OK);
    std::int64_t handled = 0;
    // The handle keeps the address of a local, so it has to be closed before this function
    // returns.
    ASSERT_EQ(tsrSetPacketCallback(handle, countingHandleHost, &handled), S_OK);
    tsr::sdk::IStreamingH264InputCallback *sink = tsr::test_hooks::handleCaptureSink(handle);
    std::vector<std::unique_ptr<FixedPacket>> packets;
    std::int64_t total = 0;
    for (std::size_t size : {188u, 1316u, 1u, 65536u, 131071u, 131072u, 1u << 20, 188u}) {
        packets.push_back(std::make_unique<FixedPacket>(size));
        total += static_cast<std::int64_t>(size);
    }
    const int rounds = 200;
    std::uint64_t allocations = 0;
    {
        AllocationCount counter;
        for (int round = 0; round < rounds; ++round) {
            for (auto &packet : packets) sink->H264TSPacketArrived(packet.get());
        }
        allocations = counter.count();
    }
    // Closing comes before the byte check, since bytes still waiting in the buffer would be
    // missing from the total.
    EXPECT_EQ(tsrCloseDevice(handle), S_OK);  // hands over the tail
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(handled, total * rounds) << "the packets did go through the handle";
    EXPECT_EQ(received, 0) << "and nothing through the flat exports";
    EXPECT_EQ(tsrDestroyContext(context), S_OK);
}

TEST_F(PacketPathAllocations, TheCounterSeesTheLibrarysOwnAllocations) {
    // Guards the check above: the library's malloc and operator new are seen.
    BSTR name = SysAllocString(u"Encoder");
    // The name is allocated before counting starts, so it cannot satisfy the check by itself.
    std::uint64_t seen = 0;
    {
        AllocationCount count;
        { const tsr::NarrowName narrow(name); }
        seen = count.count();
    }
    EXPECT_GE(seen, 1u) << "malloc inside the library";
    {
        AllocationCount count;
        std::unique_ptr<EncodingSetting> record(getEncodingSetting());
        // This overwrites the earlier value, so the second check cannot pass on the first one's
        // allocations.
        seen = count.count();
    }
    EXPECT_GE(seen, 1u) << "operator new inside the library";
    SysFreeString(name);
}

}  // namespace
}  // namespace tsrbench
