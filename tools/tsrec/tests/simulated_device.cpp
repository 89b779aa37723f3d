#include "simulated_device.h"

#include "lifecycle.h"
#include "sim/sample_source.h"

#include <chrono>

namespace tsrec::test {

class SimulatedDevice::Delivered final : public sim::DeliveryObserver {
public:
    void delivered(int /*device*/, const sim::Packet &packet) override {
        std::lock_guard<std::mutex> lock(mutex);
        bytes.insert(bytes.end(), packet.bytes.begin(), packet.bytes.end());
        packets += packet.bytes.size() / 188;
        changed.notify_all();
    }
    void captureEnded(int /*device*/) override {}

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> bytes;
    std::uint64_t packets = 0;
};

namespace {

sim::Options quiet() {
    sim::Options options;
    options.logCalls = false;  // a run delivers many packets; nobody reads the log
    return options;
}

// ASCII names only: each byte one UTF-16 unit.
std::u16string utf16(const std::string &name) {
    std::u16string wide;
    for (unsigned char c : name) wide.push_back(static_cast<char16_t>(c));
    return wide;
}

}  // namespace

SimulatedDevice::SimulatedDevice(DeviceSetup setup) : sim_(quiet()), delivered_(std::make_shared<Delivered>()) {
    if (setup.classRegistered) sim_.registerClass();
    sim_.setObserver(delivered_);
    if (setup.name) {
        sim::DeviceConfig config;
        config.name = utf16(*setup.name);
        device_ = sim_.addDevice(config);
        if (setup.streams)
            sim_.setPacketSource(device_,
                                 std::make_shared<sim::LoopedSampleSource>(1, setup.dropEvery, setup.corruptEvery),
                                 setup.realTime);
    }
}

SimulatedDevice::~SimulatedDevice() {
    if (remover_.joinable()) remover_.join();
    // Nothing of one test reaches the next: the recorder shut down, the
    // simulator's work drained and its class gone.
    shutdownRecorders();
    sim_.waitIdle();
    tsr::detachInput();
    sim_.setObserver(nullptr);
    sim_.unregisterClass();
}

bool SimulatedDevice::start(EncoderListener &listener) {
    running_ = true;
    return library_.start(listener);
}

bool SimulatedDevice::writeSettings(const EncodingSetting &setting) {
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
    const int other = sim_.addDevice(config);
    remover_ = std::thread([this, other, packets] {
        waitForPackets(packets);
        sim_.removeDevice(other);
    });
}

std::vector<std::uint8_t> SimulatedDevice::sentBytes() const {
    std::lock_guard<std::mutex> lock(delivered_->mutex);
    return delivered_->bytes;
}

std::uint64_t SimulatedDevice::sentPackets() const {
    std::lock_guard<std::mutex> lock(delivered_->mutex);
    return delivered_->packets;
}

bool SimulatedDevice::waitForPackets(std::uint64_t count) {
    std::unique_lock<std::mutex> lock(delivered_->mutex);
    return delivered_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return delivered_->packets >= count; });
}

std::vector<std::string> startFailureLines(std::int32_t result) {
    constexpr auto kClassNotRegistered = static_cast<std::int32_t>(0x80040154);
    struct : EncoderListener {
        void deviceFound(const std::string &) override {}
        void deviceRemoved(const std::string &) override {}
        void batch(const std::uint8_t *, std::size_t) override {}
    } nobody;
    DeviceSetup setup;
    setup.name.reset();
    setup.classRegistered = result != kClassNotRegistered;
    SimulatedDevice device(setup);
    if (setup.classRegistered) device.sim().fail(sim::Op::FactoryCreate, sim::Fault{static_cast<HRESULT>(result)});
    const bool started = device.start(nobody);
    std::vector<std::string> lines = device.takeLines();
    device.shutdown();
    if (started) lines.emplace_back("(the library started after all)");
    return lines;
}

EncodingSetting SimulatedDevice::current() const {
    namespace sdk = tsr::sdk;
    EncodingSetting setting{};
    if (device_ < 0) return setting;
    setting.framerateCode = static_cast<std::int32_t>(sim_.intProperty(device_, sdk::kPropFrameRate));
    setting.videoBitrate = sim_.intProperty(device_, sdk::kPropVideoBitrate);
    setting.bFrames = sim_.flagProperty(device_, sdk::kPropBFrames) != 0 ? 1 : 0;
    setting.cabac = sim_.intProperty(device_, sdk::kPropEntropy) == sdk::kEntropyCabac ? 1 : 0;
    setting.audioBitrate = sim_.intProperty(device_, sdk::kPropAudioBitrate);
    return setting;
}

}  // namespace tsrec::test
