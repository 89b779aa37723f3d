// The control API: what a test (or the COM server's scenario) does to the
// simulated device.
#include "simulator.h"

#include "class_factory.h"
#include "core.h"
#include "device_object.h"
#include "frame_rates.h"

#include <map>
#include <stdexcept>
#include <string>

namespace sim {

std::u16string modeName(const SampleFormat &format) {
    // "1.2 Mbit/s", "5 Mbit/s": at most one decimal, as a front panel shows it.
    const std::int64_t tenths = (format.videoBitrate + 50000) / 100000;
    std::string text = "H.264 " + std::to_string(format.height) + "p" + std::to_string(format.framesPerSecond) + " " +
                       std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    text += " Mbit/s";
    return std::u16string(text.begin(), text.end());
}

std::map<FourCC, std::int64_t> modeInts(const SampleFormat &format) {
    return {
        {sdk::kPropFrameRate, tsr::frameRateCode(format.framesPerSecond).value_or(0)},
        {sdk::kPropVideoBitrate, format.videoBitrate},
        {sdk::kPropEntropy, format.cabac ? sdk::kEntropyCabac : sdk::kEntropyCavlc},
        {sdk::kPropAudioBitrate, format.audioBitrate},
        {sdk::kPropAudioSampleRate, format.audioSampleRate},
        {sdk::kPropAudioChannels, format.audioChannels},
    };
}

std::map<FourCC, std::int32_t> modeFlags(const SampleFormat &format) {
    return {{sdk::kPropBFrames, format.bFrames ? 1 : 0}};
}

ModeConfig modeConfig(const SampleFormat &format) {
    ModeConfig mode;
    mode.name = modeName(format);
    mode.width = static_cast<std::uint32_t>(format.width);
    mode.height = static_cast<std::uint32_t>(format.height);
    mode.ints = modeInts(format);
    mode.flags = modeFlags(format);
    return mode;
}

using detail::Core;
using detail::Device;
using detail::RefPtr;

Simulator::Simulator(Options options)
    : core_(std::make_shared<Core>(options.deliveryThreads, options.logCalls, options.callLogLimit,
                                   std::move(options.afterNotification))) {
    factory_ = new detail::ClassFactory(core_);
}

Simulator::~Simulator() {
    unregisterClass();
    core_->shutdown();
    factory_->Release();
}

IClassFactory *Simulator::factory() { return factory_; }

void Simulator::registerClass() {
    if (registered_) return;
#ifdef _WIN32
    // Registered class objects are visible per apartment: join the
    // multithreaded one that the library's thread joins too.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    comInitialized_ = SUCCEEDED(init);
    if (FAILED(CoRegisterClassObject(sdk::CLSID_StreamingDiscovery, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie_))) {
        if (comInitialized_) CoUninitialize();
        comInitialized_ = false;
        return;
    }
#else
    tsr::test_hooks::registerClass(sdk::CLSID_StreamingDiscovery, factory_);
#endif
    registered_ = true;
}

void Simulator::unregisterClass() {
    if (!registered_) return;
#ifdef _WIN32
    CoRevokeClassObject(cookie_);
    cookie_ = 0;
    if (comInitialized_) CoUninitialize();
    comInitialized_ = false;
#else
    tsr::test_hooks::unregisterClass(sdk::CLSID_StreamingDiscovery);
#endif
    registered_ = false;
}

int Simulator::addDevice(const DeviceConfig &config) { return core_->addDevice(core_, config); }

void Simulator::removeDevice(int device, HRESULT afterwards) {
    const RefPtr<Device> target = core_->device(device);
    if (!target->remove(afterwards)) return;
    if (const auto observer = core_->observer()) observer->captureEnded(device);
    core_->notify(target.get(), {detail::DeviceNews::Kind::Removed});
}

void Simulator::replugDevice(int device) {
    if (core_->device(device)->present()) removeDevice(device, kDeviceGone);
    core_->replugDevice(core_, device);
}

void Simulator::stallDevice(int device, double seconds, bool endedByStop) {
    if (!(seconds >= 0)) throw std::invalid_argument("sim: a stall lasts zero seconds or more");
    core_->device(device)->stall(seconds, endedByStop);
}

void Simulator::changeMode(int device, FourCC mode) {
    const RefPtr<Device> target = core_->device(device);
    core_->notify(target.get(), {detail::DeviceNews::Kind::ModeChanged, mode});
}

void Simulator::inputEvent(int device, InputEvent event) {
    RefPtr<Device> target = core_->device(device);
    core_->postDelivery(0, [target = std::move(target), event] { target->inputEvent(event); });
}

void Simulator::setVideoInputMode(int device, FourCC mode) { core_->device(device)->setVideoInputMode(mode); }

void Simulator::fail(Op op, Fault fault) { core_->faults().add(op, fault); }

void Simulator::clearFaults() { core_->faults().clear(); }

ModeConfig Simulator::currentMode(int device) const { return core_->device(device)->mode(); }

std::int64_t Simulator::intProperty(int device, FourCC id) const { return currentMode(device).ints.at(id); }

std::int32_t Simulator::flagProperty(int device, FourCC id) const { return currentMode(device).flags.at(id); }

void Simulator::setIntProperty(int device, FourCC id, std::int64_t value) {
    core_->device(device)->setIntProperty(id, value);
}

void Simulator::setFlagProperty(int device, FourCC id, std::int32_t value) {
    core_->device(device)->setFlagProperty(id, value);
}

void Simulator::sendPacket(int device, Packet packet, int thread) {
    RefPtr<Device> target = core_->device(device);
    core_->postDelivery(thread, [target = std::move(target), packet = std::move(packet)]() mutable {
        target->deliver(std::move(packet));
    });
}

void Simulator::sendPackets(int device, std::vector<Packet> packets, int thread) {
    for (Packet &packet : packets) sendPacket(device, std::move(packet), thread);
}

int Simulator::deliveredPackets(int device) const { return core_->device(device)->deliveredPackets(); }

int Simulator::droppedPackets(int device) const { return core_->device(device)->droppedPackets(); }

void Simulator::setPacketSource(int device, std::shared_ptr<PacketSource> source, bool realTime) {
    core_->device(device)->setPacketSource(std::move(source), realTime);
}

void Simulator::setObserver(std::shared_ptr<DeliveryObserver> observer) { core_->setObserver(std::move(observer)); }

void Simulator::waitIdle() { core_->waitIdle(); }

int Simulator::startCalls(int device) const { return core_->device(device)->startCalls(); }

int Simulator::stopCalls(int device) const { return core_->device(device)->stopCalls(); }

int Simulator::applyCalls(int device) const { return core_->device(device)->applyCalls(); }

bool Simulator::capturing(int device) const { return core_->device(device)->capturing(); }

bool Simulator::hasInputSink(int device) const { return core_->device(device)->hasInputSink(); }

int Simulator::liveObjects() const { return core_->liveObjects(); }

bool Simulator::inUse() const {
    const auto *factory = static_cast<detail::ClassFactory *>(factory_);
    return core_->busy() || factory->references() > 1 || factory->locks() > 0 || core_->installedSinks() > 0 ||
           core_->liveObjects() > core_->deviceCount() || core_->devicesHeldOutside();
}

int Simulator::installedSinks() const { return core_->installedSinks(); }

int Simulator::deviceCount() const { return core_->deviceCount(); }

std::vector<std::string> Simulator::calls() const { return core_->calls(); }

void Simulator::clearCalls() { core_->clearCalls(); }

}  // namespace sim
