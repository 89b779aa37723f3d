/*
 * Records everything the recorder's callbacks report in one process-wide HostEvents and drives the
 * recorder against the simulated encoder. Callbacks append under the mutex and notify, which lets
 * a test block in waitFor until the state it needs is there. RecorderTest clears the events and
 * registers the callbacks before the class is registered; attach and deliver then drain the
 * simulator before they return.
 */
#include "recorder_fixture.h"

#include "lifecycle.h"

namespace tsrtest {

// After the caller's line come known HRESULT names, each joined directly to its signed decimal
// value: REGDB_E_CLASSNOTREG is 0x80040154, printed as -2147221164.
std::vector<std::string> createFailureLines(const std::string &result) {
    return {result,
            "S_OK0",
            "REGDB_E_CLASSNOTREG-2147221164",
            "CLASS_E_NOAGGREGATION-2147221232",
            "E_NOINTERFACE-2147467262",
            "E_POINTER-2147467261",
            "Error initializing StreamingDrivers"};
}

namespace {

void onDiscovered(const char *name) {
    HostEvents &e = events();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.discovered.emplace_back(name);
    e.changed.notify_all();
}

void onRemoved(const char *name) {
    HostEvents &e = events();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.removed.emplace_back(name);
    e.changed.notify_all();
}

void onMode(std::int32_t mode) {
    HostEvents &e = events();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.modes.push_back(mode);
    e.changed.notify_all();
}

void onBatch(const unsigned char *data, std::int32_t size) {
    HostEvents &e = events();
    std::lock_guard<std::mutex> lock(e.mutex);
    // The bytes are copied and joined across batches; batchSizes keeps the boundaries, and
    // batchThreads has one entry per batch as well.
    e.bytes.insert(e.bytes.end(), data, data + size);
    e.batchSizes.push_back(size);
    e.batchThreads.push_back(std::this_thread::get_id());
    e.changed.notify_all();
}

}  // namespace

HostEvents &events() {
    static HostEvents instance;
    return instance;
}

void HostEvents::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    discovered.clear();
    removed.clear();
    modes.clear();
    bytes.clear();
    batchSizes.clear();
    batchThreads.clear();
}

// Returns a copy taken under the lock. Don't call it from a waitFor condition, which already holds
// this non-recursive mutex.
std::vector<std::int32_t> HostEvents::sizes() {
    std::lock_guard<std::mutex> lock(mutex);
    return batchSizes;
}

std::vector<std::uint8_t> HostEvents::received() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
}

void registerRecordingCallbacks() {
    setDeviceDiscoverCallback(onDiscovered);
    setDeviceRemovedCallback(onRemoved);
    setModeChangeCallback(onMode);
    setMPEG2TSPacketCallback(onBatch);
}

// The same seed gives the same bytes, and a shorter result is a prefix of a longer one. The top
// byte is used because the low bits of such a generator repeat quickly.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

void SimulatedEncoderTest::SetUp() { encoder.registerClass(); }

void SimulatedEncoderTest::TearDown() {
    shutdownRecorders();
    encoder.waitIdle();
    tsr::detachInput();
    encoder.unregisterClass();
}

void RecorderTest::SetUp() {
    events().reset();
    registerRecordingCallbacks();
    SimulatedEncoderTest::SetUp();
}

// ASSERT_EQ returns from this function only, so attach carries on even when the start failed.
void RecorderTest::start() { ASSERT_EQ(initRecorders(), 1); }

int RecorderTest::attach(const sim::DeviceConfig &config) {
    start();
    const int id = encoder.addDevice(config);
    encoder.waitIdle();
    // The condition reads the events directly since waitFor holds the lock. Any announcement since
    // the last reset satisfies it.
    EXPECT_TRUE(events().waitFor([] { return !events().discovered.empty(); }));
    device = id;
    return id;
}

void RecorderTest::deliver(const std::vector<std::vector<std::uint8_t>> &payloads) {
    std::vector<sim::Packet> packets;
    for (const auto &payload : payloads) packets.push_back(sim::Packet{payload, {}, false});
    deliver(std::move(packets));
}

void RecorderTest::deliver(std::vector<sim::Packet> packets) {
    encoder.sendPackets(device, std::move(packets));
    // Makes delivery synchronous for the test: the simulator's queued work is done before the
    // events are looked at.
    encoder.waitIdle();
}

}  // namespace tsrtest
