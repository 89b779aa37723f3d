/*
 * Receives the recorder's callbacks in one process-wide Host, where they raise counters and pass
 * each batch to the stream checker. The fixture clears that state, registers the callbacks and
 * then lets the base fixture set up the simulator. Tests wait on the counters through
 * waitDiscovered or eventually. While `quiet` is set, each callback adds a violation, which
 * expectCleanStream reports later.
 */
#include "stress_host.h"

#include <thread>

namespace tsrstress {

namespace {

void checkAllowed() {
    if (host().quiet.load()) host().violations.fetch_add(1);
}

void onDiscovered(const char *name) {
    checkAllowed();
    Host &h = host();
    {
        // The counter changes under the lock so that waitDiscovered cannot miss the wake-up
        // between testing its condition and going to sleep.
        std::lock_guard<std::mutex> lock(h.mutex);
        h.names.emplace_back(name);
        h.discovered.fetch_add(1);
    }
    h.changed.notify_all();
}

void onRemoved(const char *) {
    checkAllowed();
    host().removed.fetch_add(1);
}

void onMode(std::int32_t) {
    checkAllowed();
    host().modes.fetch_add(1);
}

}  // namespace

Host &host() {
    static Host instance;
    return instance;
}

void Host::reset() {
    stream.reset();
    batchesA = 0;
    batchesB = 0;
    discovered = 0;
    removed = 0;
    modes = 0;
    quiet = false;
    violations = 0;
    std::lock_guard<std::mutex> lock(mutex);
    names.clear();
}

// `count` is a total since the last reset, not a number of new arrivals.
bool Host::waitDiscovered(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return discovered.load() >= count; });
}

void onBatchA(const unsigned char *data, std::int32_t size) {
    checkAllowed();
    host().batchesA.fetch_add(1);
    host().stream.batch(data, size);
}

void onBatchB(const unsigned char *data, std::int32_t size) {
    checkAllowed();
    host().batchesB.fetch_add(1);
    host().stream.batch(data, size);
}

void registerCallbacks() {
    setDeviceDiscoverCallback(onDiscovered);
    setDeviceRemovedCallback(onRemoved);
    setModeChangeCallback(onMode);
    setMPEG2TSPacketCallback(onBatchA);
}

bool eventually(const std::function<bool()> &done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so it runs at least once and gets a last try
    // after the final sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void StressTest::SetUp() {
    host().reset();
    registerCallbacks();
    SimulatedEncoderTest::SetUp();
}

void StressTest::TearDown() {
    // Lowered first, so callbacks that run during the base teardown are not counted as violations.
    host().quiet = false;
    SimulatedEncoderTest::TearDown();
}

int StressTest::attach() {
    // Read before initRecorders so that an announcement made during that call counts. With 3 seen
    // so far, the wait below is for 4. A later call in the same test keeps the existing device.
    const int before = host().discovered.load();
    EXPECT_EQ(initRecorders(), 1);
    if (device < 0) device = encoder.addDevice();
    encoder.waitIdle();
    EXPECT_TRUE(host().waitDiscovered(before + 1)) << "the device was not announced";
    return device;
}

void StressTest::expectCleanStream() {
    const auto errors = host().stream.errors();
    EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
    EXPECT_EQ(host().violations.load(), 0) << "a callback ran after shutdownRecorders returned";
}

}  // namespace tsrstress
