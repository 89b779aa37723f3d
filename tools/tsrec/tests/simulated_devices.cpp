#include "simulated_devices.h"

#include "sample_source.h"

#include <utility>

namespace tsrec::test {

SimulatedDevices::SimulatedDevices(const std::vector<UnitSetup> &units)
    : report_(std::make_shared<Report>()),
      delivered_(std::make_shared<DeliveredBytes>()),
      sim_(quietSimulator()),
      library_([report = report_](const char *line) {
          std::lock_guard<std::mutex> lock(report->mutex);
          report->lines.emplace_back(line);
          return true;
      }) {
    sim_.registerClass();
    sim_.setObserver(delivered_);
    for (std::size_t i = 0; i < units.size(); ++i) {
        sim::DeviceConfig config;
        config.name = utf16(units[i].name);
        const int device = sim_.addDevice(config);
        // Every 50th packet and on of a unit's own left out, from the unit's own place.
        if (units[i].streams)
            sim_.setPacketSource(device, std::make_shared<sim::LoopedSampleSource>(1, 50 + 3 * static_cast<int>(i)),
                                 false);
    }
}

SimulatedDevices::~SimulatedDevices() {
    for (std::thread &remover : removers_) remover.join();
    // Nothing of one test reaches the next: the context gone, the
    // simulator's work drained and its class unregistered.
    library_.shutdown();
    sim_.waitIdle();
    sim_.setObserver(nullptr);
    sim_.unregisterClass();
}

void SimulatedDevices::removeAfterPackets(int unit, std::uint64_t packets) {
    removers_.emplace_back([this, unit, packets] {
        // Timed out, the removal still comes, so the test fails on its count.
        delivered_->waitForPackets(packets, unit);
        sim_.removeDevice(unit, sim::kDeviceGone);
    });
}

std::vector<std::string> SimulatedDevices::reportLines() const {
    std::lock_guard<std::mutex> lock(report_->mutex);
    return report_->lines;
}

EncodingSetting SimulatedDevices::current(int unit) const { return appliedSetting(sim_, unit); }

}  // namespace tsrec::test
