// A model of an encoder behind the Encoder interface, with threads of its
// own like the real SDK: it announces its device from its notification
// thread, streams TS packets in batches from its delivery thread while
// capturing, hands the final batch over on the thread that stops it, and
// validates settings the way a device does (all or nothing).
#pragma once

#include "library/encoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tsrec::test {

struct ModelConfig {
    bool sdkAvailable = true;                                          // false: start() fails
    std::optional<std::string> device = std::string("Model Encoder");  // none: no device ever arrives
    std::int32_t startResult = 0;                                      // negative: startCapture fails with it
    std::size_t packetsPerBatch = 40;
    int packetsPerPause = 40;  // delivery yields briefly after this many packets
    // Called with each packet's index and bytes before it is sent: a way to
    // damage the stream.
    std::function<void(std::uint64_t, std::vector<std::uint8_t> &)> damage;
    // The device is removed once this many packets were sent (-1: never).
    std::int64_t removeAfterPackets = -1;
    // Another device, of this name, is removed once this many packets were
    // sent (-1: never); this one goes on streaming.
    std::int64_t otherRemovedAfterPackets = -1;
    std::string otherName = "Model Encoder";
    std::set<std::int32_t> frameRates = {TSRECORDER_FRAMERATE_24P, TSRECORDER_FRAMERATE_25P, TSRECORDER_FRAMERATE_30P,
                                         TSRECORDER_FRAMERATE_50P, TSRECORDER_FRAMERATE_60P};
    std::int64_t minBitrate = 100000, maxBitrate = 40000000;
    std::set<std::int64_t> audioBitrates = {64000, 96000, 128000, 160000, 192000, 256000, 320000};
    EncodingSetting settings{TSRECORDER_FRAMERATE_25P, 5000000, 1, 192000, 1};
    bool encodingMode = true;       // false: the current encoding mode can't be had
    bool integerReadsFail = false;  // reading integer properties fails, as with fail=ModeGetInt
    bool applyFails = false;        // every value taken, applying them fails
    bool stdoutWritable = true;     // false: the report cannot be written to standard output
};

// The lines the library prints when it cannot create the discovery object,
// `result` being the HRESULT as it prints it.
std::vector<std::string> discoveryCreationFailedLines(const std::string &result);

class ModelEncoder final : public Encoder {
public:
    explicit ModelEncoder(ModelConfig config = {});
    ~ModelEncoder() override;

    bool start(EncoderListener &listener) override;
    EncodingSetting readSettings() override;
    bool writeSettings(const EncodingSetting &setting) override;
    bool printReport() override;
    void setBatchLatency(std::int32_t milliseconds) override { latency_ = milliseconds; }
    std::int32_t startCapture() override;
    std::int32_t stopCapture() override;
    void shutdown() override;
    std::vector<std::string> takeLines() override;

    // What went to standard output: the reports.
    std::vector<std::string> stdoutLines() const;
    // Prints a console line as the library does (from any thread).
    void print(const std::string &line);

    // Every byte handed to the listener, in order.
    std::vector<std::uint8_t> sentBytes() const;
    std::uint64_t sentPackets() const;
    // Waits (bounded) until at least `count` packets were sent.
    bool waitForPackets(std::uint64_t count);

    // The batch latency tsrec asked for last; -1 before it asked.
    std::int32_t batchLatency() const { return latency_; }
    int startCalls() const { return startCalls_; }
    int stopCalls() const { return stopCalls_; }
    int reports() const { return reports_; }
    int settingWrites() const { return writes_; }
    EncodingSetting current() const;
    bool running() const;  // between start() and shutdown()

private:
    void deliver();
    void addPacketLocked();
    void sendBatchLocked();

    ModelConfig config_;
    mutable std::mutex mutex_;
    std::condition_variable progress_;
    EncoderListener *listener_ = nullptr;
    bool started_ = false;
    bool capturing_ = false;
    bool removed_ = false;
    EncodingSetting settings_;
    std::vector<std::uint8_t> pending_;  // the batch being filled
    std::vector<std::uint8_t> sent_;
    mutable std::mutex linesMutex_;  // apart: lines come from under mutex_ too
    std::vector<std::string> lines_, stdout_;
    std::uint64_t packets_ = 0;
    std::uint8_t counters_[2] = {0, 0};
    std::thread notifier_;
    std::thread delivery_;
    std::atomic<int> startCalls_{0}, stopCalls_{0}, reports_{0}, writes_{0};
    std::atomic<std::int32_t> latency_{-1};
};

}  // namespace tsrec::test
