// Several simulated devices behind the library's device interface:
// TsrecorderDevices over the library linked in, with the in-process simulated
// encoder behind it. Each device plays the looped sample with packets of
// its own left out, so no two streams are alike and a batch that reached
// the wrong recording shows.
#pragma once

#include "library/tsrecorder_devices.h"
#include "simulated_device.h"
#include "simulator.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsrec::test {

struct UnitSetup {
    std::string name = "Simulated Encoder";  // UTF-8
    bool streams = true;                     // false: a capture delivers nothing
};

// One at a time, as SimulatedDevice.
class SimulatedDevices {
public:
    explicit SimulatedDevices(const std::vector<UnitSetup> &units);
    ~SimulatedDevices();
    SimulatedDevices(const SimulatedDevices &) = delete;
    SimulatedDevices &operator=(const SimulatedDevices &) = delete;

    DeviceContext &context() { return library_; }
    sim::Simulator &sim() { return sim_; }

    // Unit `unit` (the simulator's device number, 0, 1, ... in the order
    // given) is unplugged once it delivered `packets`, by a thread of its own.
    void removeAfterPackets(int unit, std::uint64_t packets);

    // Every byte unit `unit` delivered to the library, in order.
    std::vector<std::uint8_t> sentBytes(int unit) const { return delivered_->bytes(unit); }
    bool waitForPackets(int unit, std::uint64_t count) { return delivered_->waitForPackets(count, unit); }
    // The lines of the reports printed so far (without line ends).
    std::vector<std::string> reportLines() const;
    // The unit's applied encoding mode, as the library's record has it.
    EncodingSetting current(int unit) const;

private:
    struct Report {
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };

    std::shared_ptr<Report> report_;  // before library_: the library writes to it
    std::shared_ptr<DeliveredBytes> delivered_;
    sim::Simulator sim_;
    TsrecorderDevices library_;
    std::vector<std::thread> removers_;
};

}  // namespace tsrec::test
