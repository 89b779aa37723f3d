// The recorder wired to the in-process simulated encoder: the fixture the
// unit and stress tests share, and the unit tests' host callbacks that
// record everything they receive.
#pragma once

#include <gtest/gtest.h>

#include "console_capture.h"
#include "simulator.h"
#include "tsrecorder.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsrtest {

// What the host callbacks have seen. The callbacks are plain C function
// pointers, so this is process-wide.
struct HostEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> discovered;
    std::vector<std::string> removed;
    std::vector<std::int32_t> modes;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int32_t> batchSizes;
    std::vector<std::thread::id> batchThreads;

    void reset();
    // Waits until `ready` holds (checked under the lock); false after 10 s.
    template <typename Ready>
    bool waitFor(Ready ready) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), ready);
    }
    std::vector<std::int32_t> sizes();
    std::vector<std::uint8_t> received();
};

HostEvents &events();
void registerRecordingCallbacks();

// What initRecorders prints when the discovery object cannot be created,
// `result` being the creation's HRESULT as printed.
std::vector<std::string> createFailureLines(const std::string &result);

// Payload bytes that differ from packet to packet, so order and loss show.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed);

// The simulated encoder's class registered for the test and the library's
// console lines captured; after the test the recorder is shut down, the
// simulator's work drained and its class unregistered, so nothing of one
// test reaches the next. A test's SetUp registers its host callbacks first.
class SimulatedEncoderTest : public testing::Test {
protected:
    explicit SimulatedEncoderTest(sim::Options options = {}) : encoder(options) {}
    void SetUp() override;
    void TearDown() override;

    sim::Simulator encoder;
    ConsoleCapture console;
};

class RecorderTest : public SimulatedEncoderTest {
protected:
    void SetUp() override;

    // initRecorders, expected to succeed.
    void start();
    // Starts the recorder and attaches one device, waiting for its announcement.
    int attach(const sim::DeviceConfig &config = {});
    // Sends payloads to the attached device's sink and waits for delivery.
    void deliver(const std::vector<std::vector<std::uint8_t>> &payloads);
    void deliver(std::vector<sim::Packet> packets);

    int device = -1;
};

}  // namespace tsrtest
