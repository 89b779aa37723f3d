// The host side of the stress tests: callbacks that feed a StreamChecker and
// note when they run, and a fixture that wires the recorder to a simulated
// encoder with four delivery threads.
#pragma once

#include <gtest/gtest.h>

#include "recorder_fixture.h"
#include "simulator.h"
#include "stamped_stream.h"
#include "tsrecorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsrstress {

constexpr int kDeliveryThreads = 4;

// What the host callbacks saw. Process-wide: the callbacks are C pointers.
struct Host {
    StreamChecker stream;
    std::atomic<std::uint64_t> batchesA{0}, batchesB{0};
    std::atomic<int> discovered{0}, removed{0};
    std::atomic<int> modes{0};
    // Set by a test while no callback may run (after shutdownRecorders
    // returned); any callback then counts as a violation.
    std::atomic<bool> quiet{false};
    std::atomic<int> violations{0};

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;

    void reset();
    // Waits until at least `count` devices have been announced; false after 10 s.
    bool waitDiscovered(int count);
};

Host &host();
void onBatchA(const unsigned char *data, std::int32_t size);
void onBatchB(const unsigned char *data, std::int32_t size);
void registerCallbacks();

// Polls `done` every millisecond; false when it still fails after `seconds`.
bool eventually(const std::function<bool()> &done, double seconds = 20);

// Helper threads of one test. Leaving the scope early (a failed assertion)
// raises `stop` and joins them, so no thread outlives the test.
class Threads {
public:
    explicit Threads(std::atomic<bool> &stop) : stop_(stop) {}
    ~Threads() {
        stop_ = true;
        join();
    }
    Threads(const Threads &) = delete;
    Threads &operator=(const Threads &) = delete;
    template <typename Body>
    void run(Body body) {
        threads_.emplace_back(std::move(body));
    }
    void join() {
        for (auto &thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    std::atomic<bool> &stop_;
    std::vector<std::thread> threads_;
};

// The shared fixture with four delivery threads; its console capture keeps
// thousands of report lines out of the log and lets a test read them back.
class StressTest : public tsrtest::SimulatedEncoderTest {
protected:
    StressTest() : SimulatedEncoderTest(options()) {}
    void SetUp() override;
    void TearDown() override;
    static sim::Options options() {
        sim::Options options;
        options.deliveryThreads = kDeliveryThreads;
        return options;
    }
    // initRecorders, adds a device (unless one is present) and waits for it
    // to be announced.
    int attach();
    void expectCleanStream();

    int device = -1;
};

}  // namespace tsrstress
