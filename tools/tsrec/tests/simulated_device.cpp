/*
 * Puts the recorder library in front of an in-process simulated encoder and keeps count of what
 * passes between them, so tests can compare. The simulator's stream thread pulls packets through a
 * chain of sources: the looped sample, then optionally a gate, then a stall. What is delivered
 * lands in DeliveredBytes, whose condition variable wakes the tests and the thread that unplugs
 * the device. That thread, the stream thread and the test share the object, so counters are atomic
 * and buffers sit behind mutexes. Teardown joins the unplugging thread first, then opens the gate,
 * then shuts down the recorder and the simulator.
 */
#include "simulated_device.h"

#include "lifecycle.h"
#include "sample_source.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace tsrec::test {

// Files the bytes twice, under kAll and under the device's number, so that bytes() and packets()
// answer both questions with one map lookup and the order across devices is kept.
void DeliveredBytes::delivered(int device, const sim::Packet &packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int key : {kAll, device}) {
        std::vector<std::uint8_t> &bytes = bytes_[key];
        bytes.insert(bytes.end(), packet.bytes.begin(), packet.bytes.end());
        // Counts transport packets of 188 bytes, not calls: a delivery of 376 bytes adds 2, and a
        // remainder short of 188 adds nothing.
        packets_[key] += packet.bytes.size() / 188;
    }
    // Wakes all waiters, since they may wait for different devices and counts and each has to test
    // its own.
    changed_.notify_all();
}

// Returns a copy made under the lock, so a test can examine it while the stream goes on. A device
// that delivered nothing gives an empty vector.
std::vector<std::uint8_t> DeliveredBytes::bytes(int device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = bytes_.find(device);
    return found == bytes_.end() ? std::vector<std::uint8_t>() : found->second;
}

std::uint64_t DeliveredBytes::packets(int device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = packets_.find(device);
    return found == packets_.end() ? 0 : found->second;
}

bool DeliveredBytes::waitForPackets(std::uint64_t count, int device) {
    std::unique_lock<std::mutex> lock(mutex_);
    // False after 30 s without enough packets. The count is tested before the first wait, so one
    // already reached returns at once; a device not in the map yet gets an entry of 0 here.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return packets_[device] >= count; });
}

// Wraps the device's stream: once `limit` packets were taken, the stream
// thread waits in next() until opened. The device is unplugged meanwhile,
// so the packet it then takes is never delivered: the capture has ended.
class SimulatedDevice::Gate final : public sim::PacketSource {
public:
    Gate(std::shared_ptr<sim::PacketSource> inner, std::uint64_t limit) : inner_(std::move(inner)), limit_(limit) {}

    sim::Packet next(double &dueSeconds) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With a limit of 3, taken_ is 0, 1 and 2 for the first three calls, which pass; the
            // fourth waits for open().
            opened_.wait(lock, [this] { return open_ || taken_ < limit_; });
            ++taken_;
        }
        // Called outside the lock, so open() does not have to wait for a packet being made.
        return inner_->next(dueSeconds);
    }
    void captureStarting() override { inner_->captureStarting(); }
    bool tail(sim::Packet &packet) override { return inner_->tail(packet); }

    // Opens for good: nothing sets open_ back, so a second call, as from the destructor after the
    // remover thread, changes nothing.
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    const std::shared_ptr<sim::PacketSource> inner_;
    const std::uint64_t limit_;
    std::mutex mutex_;
    std::condition_variable opened_;
    std::uint64_t taken_ = 0;
    bool open_ = false;
};

// Wraps the device's stream: once `after` packets were taken (each time,
// with `repeats`), next() holds the stream thread for `seconds`, as a
// device that stalls does.
class Stall final : public sim::PacketSource {
public:
    Stall(std::shared_ptr<sim::PacketSource> inner, std::uint64_t after, double seconds, bool repeats)
        : inner_(std::move(inner)), after_(after), seconds_(seconds), repeats_(repeats) {}

    sim::Packet next(double &dueSeconds) override {
        // Counted before the packet is fetched: with `after` 100 the 100th call sleeps first, then
        // gets its packet. With `repeats` calls 200, 300 and so on sleep too, and `after` must not
        // be 0, as it is the divisor.
        ++taken_;
        if (taken_ == after_ || (repeats_ && taken_ % after_ == 0))
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds_));
        return inner_->next(dueSeconds);
    }
    void captureStarting() override { inner_->captureStarting(); }
    bool tail(sim::Packet &packet) override { return inner_->tail(packet); }

private:
    const std::shared_ptr<sim::PacketSource> inner_;
    const std::uint64_t after_;
    const double seconds_;
    const bool repeats_;
    std::uint64_t taken_ = 0;
};

sim::Options quietSimulator() {
    sim::Options options;
    options.logCalls = false;
    return options;
}

std::u16string utf16(const std::string &name) {
    std::u16string wide;
    for (std::size_t at = 0; at < name.size();) {
        const auto lead = static_cast<unsigned char>(name[at]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // Keeps the lead byte's payload bits: 5, 4 or 3 of them for 1, 2 or 3 further bytes. For
        // C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives U+00E9.
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) code = (code << 6) | (static_cast<unsigned char>(name[at + i]) & 0x3F);
        at += static_cast<std::size_t>(extra) + 1;
        if (code >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper ten
            // bits give D83D and lower ten DE00.
            code -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(code));
        }
    }
    return wide;
}

SimulatedDevice::SimulatedDevice(DeviceSetup setup)
    : report_(std::make_shared<Report>()),
      sim_(quietSimulator()),
      library_([report = report_](const char *line) {
          std::lock_guard<std::mutex> lock(report->mutex);
          // A false return tells the library that the line was not written; such a line is not
          // kept either.
          if (!report->writable) return false;
          report->lines.emplace_back(line);
          return true;
      }),
      delivered_(std::make_shared<DeliveredBytes>()) {
    setup_ = setup;
    report_->writable = setup.reportWritable;
    if (setup.classRegistered) sim_.registerClass();
    sim_.setObserver(delivered_);
    if (setup.name) {
        sim::DeviceConfig config;
        config.name = utf16(*setup.name);
        device_ = sim_.addDevice(config);
        ++arrivals_;
        if (setup.streams) {
            std::shared_ptr<sim::PacketSource> source =
                std::make_shared<sim::LoopedSampleSource>(1, setup.dropEvery, setup.corruptEvery);
            if (setup.removedAfterPackets) {
                // Set before removeAfter() starts its thread, which reads gate_. Without the gate
                // a back-to-back stream could deliver more packets between reaching the count and
                // the removal.
                gate_ = std::make_shared<Gate>(std::move(source), *setup.removedAfterPackets);
                source = gate_;
                // The thread starts here, so its 30 s wait for packets runs from construction, not
                // from the start of the capture.
                removeAfter(device_, *setup.removedAfterPackets, sim::kDeviceGone);
            }
            if (setup.stallAfterPackets)
                source = std::make_shared<Stall>(std::move(source), *setup.stallAfterPackets, setup.stallSeconds,
                                                 setup.stallRepeats);
            sim_.setPacketSource(device_, std::move(source), setup.realTime);
        }
    }
}

SimulatedDevice::~SimulatedDevice() {
    // The thread uses the simulator, the gate and the counters, so it must end before they are
    // torn down. The join can last as long as its wait for packets.
    if (remover_.joinable()) remover_.join();
    if (gate_) gate_->open();  // the stream thread must not wait there when it is ended
    // Nothing of one test reaches the next: the recorder shut down, the
    // simulator's work drained and its class gone.
    shutdownRecorders();
    sim_.waitIdle();
    tsr::detachInput();
    sim_.setObserver(nullptr);
    sim_.unregisterClass();
}

bool SimulatedDevice::start(LibraryListener &listener) {
    // Set before the call and left set if the start fails; shutdown() is what clears it.
    running_ = true;
    return library_.start(listener);
}

bool SimulatedDevice::writeSettings(const EncodingSetting &setting) {
    // Counted before the call, so failed attempts count too; the report, start and stop counters
    // work the same way.
    ++writes_;
    return library_.writeSettings(setting);
}

bool SimulatedDevice::printReport() {
    ++reports_;
    return library_.printReport();
}

void SimulatedDevice::setBatchLatency(std::int32_t milliseconds) {
    latency_ = milliseconds;
    library_.setBatchLatency(milliseconds);
}

std::int32_t SimulatedDevice::startCapture() {
    ++startCalls_;
    return library_.startCapture();
}

std::int32_t SimulatedDevice::stopCapture() {
    ++stopCalls_;
    return library_.stopCapture();
}

void SimulatedDevice::shutdown() {
    library_.shutdown();
    running_ = false;
}

void SimulatedDevice::removeOtherAfterPackets(const std::string &name, std::uint64_t packets) {
    sim::DeviceConfig config;
    config.name = utf16(name);
    removeAfter(sim_.addDevice(config), packets, S_OK);
}

// One thread serves all kinds of removal. It stays joinable after it has finished, until the
// destructor joins it, so a second request throws even then; assigning over a joinable std::thread
// would end the process.
void SimulatedDevice::removeAfter(int device, std::uint64_t packets, HRESULT afterwards) {
    if (remover_.joinable()) throw std::logic_error("one removal per simulated device");
    remover_ = std::thread([this, device, packets, afterwards] {
        // Timed out, the removal still comes, so the test fails on its count.
        waitForPackets(packets);
        sim_.removeDevice(device, afterwards);
        // After the removal, not before it: a stream thread let go earlier could still deliver a
        // packet beyond the limit.
        if (gate_) gate_->open();
    });
}

void SimulatedDevice::replugAfterPackets(std::uint64_t packets, double absentSeconds,
                                         std::function<void()> beforeReturn) {
    if (remover_.joinable()) throw std::logic_error("one removal per simulated device");
    remover_ = std::thread([this, packets, absentSeconds, beforeReturn = std::move(beforeReturn)] {
        waitForPackets(packets);
        sim_.removeDevice(device_, sim::kDeviceGone);
        std::this_thread::sleep_for(std::chrono::duration<double>(absentSeconds));
        // Runs on the remover thread, so what it touches must be shared safely with the test's
        // thread.
        if (beforeReturn) beforeReturn();
        sim::DeviceConfig config;
        config.name = utf16(setup_.name.value_or(std::string()));
        const int device = sim_.addDevice(config);
        // The new device plays an undamaged sample: of the setup, just the name and realTime carry
        // over, not the drops, corruption or stall.
        sim_.setPacketSource(device, std::make_shared<sim::LoopedSampleSource>(1), setup_.realTime);
        // Stored before arrivals_ is raised, so a test that sees the second arrival also gets the
        // new device's number. During the absence device() still gives the old one.
        device_ = device;
        ++arrivals_;
    });
}

std::vector<std::string> SimulatedDevice::reportLines() const {
    std::lock_guard<std::mutex> lock(report_->mutex);
    return report_->lines;
}

std::vector<std::uint8_t> SimulatedDevice::sentBytes() const { return delivered_->bytes(); }

std::uint64_t SimulatedDevice::sentPackets() const { return delivered_->packets(); }

bool SimulatedDevice::waitForPackets(std::uint64_t count) { return delivered_->waitForPackets(count); }

// Provokes the failure in one of two ways: for 0x80040154 the class is left unregistered, for
// other results it is registered and creating the factory is made to fail with `result`.
std::vector<std::string> startFailureLines(std::int32_t result) {
    constexpr auto kClassNotRegistered = static_cast<std::int32_t>(0x80040154);
    struct : LibraryListener {
        void deviceFound(const std::string &) override {}
        void deviceRemoved(const std::string &) override {}
        void batch(const std::uint8_t *, std::size_t) override {}
    } nobody;
    const bool registered = result != kClassNotRegistered;
    SimulatedDevice device([registered] {
        DeviceSetup setup = withoutDevice();
        setup.classRegistered = registered;
        return setup;
    }());
    if (registered) device.sim().fail(sim::Op::FactoryCreate, sim::Fault::always(static_cast<HRESULT>(result)));
    const bool started = device.start(nobody);
    std::vector<std::string> lines = device.takeLines();
    device.shutdown();
    // Makes the comparison with the expected lines fail when the start succeeds against
    // expectation.
    if (started) lines.emplace_back("(the library started after all)");
    return lines;
}

// Reads the simulator's own properties, not the library's view, so a test can check what really
// reached the device. Any non-zero B-frame flag becomes 1, and any entropy mode other than CABAC
// becomes 0.
EncodingSetting appliedSetting(const sim::Simulator &simulator, int device) {
    namespace sdk = tsr::sdk;
    EncodingSetting setting{};
    setting.framerateCode = static_cast<std::int32_t>(simulator.intProperty(device, sdk::kPropFrameRate));
    setting.videoBitrate = simulator.intProperty(device, sdk::kPropVideoBitrate);
    setting.bFrames = simulator.flagProperty(device, sdk::kPropBFrames) != 0 ? 1 : 0;
    setting.cabac = simulator.intProperty(device, sdk::kPropEntropy) == sdk::kEntropyCabac ? 1 : 0;
    setting.audioBitrate = simulator.intProperty(device, sdk::kPropAudioBitrate);
    return setting;
}

EncodingSetting SimulatedDevice::current() const {
    // Without a device all fields are zero.
    return device_ < 0 ? EncodingSetting{} : appliedSetting(sim_, device_);
}

}  // namespace tsrec::test
