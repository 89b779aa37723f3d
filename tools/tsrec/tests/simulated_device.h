// What tsrec's tests record from: TsrecorderLibrary over the library linked in,
// with the in-process simulated encoder behind it as the device. The
// simulator streams its looped sample back to back (fast mode), so how many
// packets a run holds depends on the machine: tests wait for packets, not
// for time, where they need a number of them.
#pragma once

#include "library/library.h"
#include "library/tsrecorder_library.h"
#include "simulator.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tsrec::test {

struct DeviceSetup {
    bool classRegistered = true;  // false: the SDK cannot be started
    // UTF-8; none: no device ever arrives.
    std::optional<std::string> name = std::string("Simulated Encoder");
    int dropEvery = 0;      // every Nth packet of the stream left out (sim::LoopedSampleSource)
    int corruptEvery = 0;   // every Nth packet sent with the transport error flag
    bool realTime = false;  // by the stream's clock, not back to back
    bool streams = true;    // false: a capture delivers nothing
    // The device is unplugged once it delivered this many packets, before
    // it could deliver another; its stop then fails with sim::kDeviceGone.
    std::optional<std::uint64_t> removedAfterPackets;
    bool reportWritable = true;  // false: no line of the report can be written
    // Once the device delivered this many packets, its stream stops for
    // `stallSeconds` (no removal), once.
    std::optional<std::uint64_t> stallAfterPackets;
    double stallSeconds = 0;
    bool stallRepeats = false;  // every stallAfterPackets packets, not once
};

// The SDK there, but no device ever arrives. Made in place, not reset on a
// copy: GCC 12 takes the copy of a reset optional<string> for a read of
// uninitialised memory (-Wmaybe-uninitialized).
inline DeviceSetup withoutDevice() {
    DeviceSetup setup;
    setup.name.reset();
    return setup;
}

// What the simulator delivered to the library, in order: every device's
// packets, and each device's own.
class DeliveredBytes final : public sim::DeliveryObserver {
public:
    static constexpr int kAll = -1;

    void delivered(int device, const sim::Packet &packet) override;
    void captureEnded(int /*device*/) override {}

    std::vector<std::uint8_t> bytes(int device = kAll) const;
    std::uint64_t packets(int device = kAll) const;
    // Waits (bounded) until at least `count` packets were delivered.
    bool waitForPackets(std::uint64_t count, int device = kAll);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, std::vector<std::uint8_t>> bytes_;  // kAll: all of them
    std::map<int, std::uint64_t> packets_;
};

// A simulator that logs no calls: a run delivers many packets, and nobody
// reads the log.
sim::Options quietSimulator();
// A device's name as it reports it. Well-formed UTF-8 only: the tests' own
// literals.
std::u16string utf16(const std::string &name);

// `device`'s applied encoding mode, as the library's record has it.
EncodingSetting appliedSetting(const sim::Simulator &simulator, int device);

// One at a time: the simulator's class is registered for the process, and
// on Windows the first registration of a class wins.
class SimulatedDevice final : public Library {
public:
    explicit SimulatedDevice(DeviceSetup setup = {});
    ~SimulatedDevice() override;
    SimulatedDevice(const SimulatedDevice &) = delete;
    SimulatedDevice &operator=(const SimulatedDevice &) = delete;

    bool start(LibraryListener &listener) override;
    EncodingSetting readSettings() override { return library_.readSettings(); }
    bool writeSettings(const EncodingSetting &setting) override;
    bool printReport() override;
    void setBatchLatency(std::int32_t milliseconds) override;
    std::int32_t startCapture() override;
    std::int32_t stopCapture() override;
    void shutdown() override;
    std::vector<std::string> takeLines() override { return library_.takeLines(); }

    // The simulator, for faults and events; device() is its device (-1: none).
    sim::Simulator &sim() { return sim_; }
    int device() const { return device_; }

    // Another device, of this name (UTF-8), arrives now (before start(): it
    // is found after this one) and leaves once this one delivered `packets`.
    void removeOtherAfterPackets(const std::string &name, std::uint64_t packets);

    // This device is unplugged once it delivered `packets` and comes back
    // `absentSeconds` later as a new device object of the same name (a
    // replug); `beforeReturn` runs just before it arrives.
    void replugAfterPackets(std::uint64_t packets, double absentSeconds, std::function<void()> beforeReturn = {});
    // Devices that arrived so far, the first one included.
    int arrivals() const { return arrivals_; }

    // The lines of the reports printed so far, as written (without line ends).
    std::vector<std::string> reportLines() const;

    // Every byte the device delivered to the library, in order.
    std::vector<std::uint8_t> sentBytes() const;
    std::uint64_t sentPackets() const;
    // Waits (bounded) until at least `count` packets were delivered.
    bool waitForPackets(std::uint64_t count);

    // The batch latency tsrec asked for last; -1 before it asked.
    std::int32_t batchLatency() const { return latency_; }
    int startCalls() const { return startCalls_; }
    int stopCalls() const { return stopCalls_; }
    int reports() const { return reports_; }
    int settingWrites() const { return writes_; }
    // The device's applied encoding mode, as the library's record has it.
    EncodingSetting current() const;
    bool running() const { return running_; }  // between start() and shutdown()

private:
    class Gate;
    struct Report {
        mutable std::mutex mutex;
        bool writable = true;
        std::vector<std::string> lines;
    };
    // Unplugs `device` once this one delivered `packets`.
    void removeAfter(int device, std::uint64_t packets, HRESULT afterwards);

    std::shared_ptr<Report> report_;  // before library_: the library writes to it
    sim::Simulator sim_;
    TsrecorderLibrary library_;
    std::atomic<int> device_{-1};
    std::shared_ptr<DeliveredBytes> delivered_;
    std::shared_ptr<Gate> gate_;
    std::thread remover_;
    std::atomic<int> startCalls_{0}, stopCalls_{0}, reports_{0}, writes_{0}, arrivals_{0};
    DeviceSetup setup_;
    std::atomic<std::int32_t> latency_{-1};
    std::atomic<bool> running_{false};
};

// What the library prints when its start fails creating the discovery
// object with `result`; REGDB_E_CLASSNOTREG (0x80040154): the class is not
// registered at all.
std::vector<std::string> startFailureLines(std::int32_t result);

}  // namespace tsrec::test
