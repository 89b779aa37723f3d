/*
 * Carries out the calls a client makes on one simulated device, and the control calls that change,
 * unplug or stall it. The SDK calls that can be made to fail open a CallGuard first, then touch
 * the device's state under mutex_ and leave the packet thread to stream_. Packets come back on
 * that thread through deliver, which wraps each one for the input sink and then shows it to the
 * observer. Waiting for the stream and handing packets to the sink happen with mutex_ released,
 * because a delivery takes that lock itself.
 */
#include "device_object.h"

#include "call_guard.h"

#include "encoding_mode_object.h"
#include "ts_packet_object.h"

#include <chrono>
#include <optional>
#include <utility>

namespace sim::detail {

// The callback captures this, which is sound because the stream starts its thread only at the
// first setSource, after construction.
Device::Device(std::shared_ptr<Core> core, int number, DeviceConfig config)
    : ComObject(std::move(core)),
      number_(number),
      name_(std::move(config.name)),
      hasName_(config.hasName),
      streamingInput_(config.streamingInput),
      videoInputMode_(config.videoInputMode),
      mode_(std::move(config.mode)),
      stream_([this](Packet packet) { deliver(std::move(packet)); }) {}

Device::~Device() {
    // Joins the stream thread before the sink's reference goes, since a delivery still running
    // would read inputSink_.
    stream_.shutdown();
    if (inputSink_ != nullptr) inputSink_->Release();
}

// The two interfaces are separate bases, so each cast picks the one whose method table the caller
// expects. IUnknown is answered through IStreamingDevice, which keeps the object's COM identity
// the same from either interface.
HRESULT STDMETHODCALLTYPE Device::QueryInterface(REFIID riid, void **object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, sdk::IID_IStreamingDeviceInput)) {
        const CallGuard call(*core_, Op::DeviceQueryInput);
        if (call.failsBeforeWork()) return call.result();
        if (!streamingInput_) {
            *object = nullptr;
            return call.result(E_NOINTERFACE);
        }
        *object = static_cast<sdk::IStreamingDeviceInput *>(this);
        AddRef();
        return call.result();
    }
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<sdk::IStreamingDevice *>(this);
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::GetDisplayName(BSTR *name) {
    const CallGuard call(*core_, Op::DeviceName, name);
    if (call.failsBeforeWork()) return call.result();
    *name = hasName_ ? makeBstr(name_) : nullptr;
    return call.result();
}

HRESULT STDMETHODCALLTYPE Device::GetCurrentVideoInputMode(FourCC *mode) {
    const CallGuard call(*core_, Op::InputVideoMode, mode);
    if (call.failsBeforeWork()) return call.result();
    std::lock_guard<std::mutex> lock(mutex_);
    *mode = videoInputMode_;
    return call.result();
}

// Hands out a read-only snapshot: later property changes on the device don't reach it. mode()
// takes mutex_ itself, so the lock must not be held here.
HRESULT STDMETHODCALLTYPE Device::GetCurrentEncodingMode(sdk::IStreamingEncodingMode **mode) {
    const CallGuard call(*core_, Op::InputEncodingMode, mode);
    if (call.failsBeforeWork()) return call.result();
    *mode = new EncodingModeObject(core_, this->mode(), false);
    return call.result();
}

HRESULT STDMETHODCALLTYPE Device::SetEncodingMode(sdk::IStreamingMutableEncodingMode *mode) {
    const CallGuard call(*core_, Op::InputApply);
    if (call.failsBeforeWork()) return call.result();
    if (mode == nullptr) return call.result(E_POINTER);
    // Only modes this device handed out can be applied.
    EncodingModeObject *own = nullptr;
    if (FAILED(mode->QueryInterface(IID_SimEncodingMode, reinterpret_cast<void **>(&own))) || own == nullptr) {
        return call.result(E_INVALIDARG);
    }
    // The successful QueryInterface added a reference; adopting it releases it on every return
    // below.
    const auto hold = RefPtr<EncodingModeObject>::adopt(own);
    // Copied before mutex_ is taken, so the mode object's lock and the device's are never nested
    // here.
    ModeConfig applied = own->config();
    std::lock_guard<std::mutex> lock(mutex_);
    if (FAILED(goneResult_)) return call.result(goneResult_);
    mode_ = std::move(applied);
    // A faulted call that gets this far has still applied the mode, but it isn't counted.
    if (!call.faulted()) ++applyCalls_;
    return call.result();
}

HRESULT STDMETHODCALLTYPE Device::StartCapture() {
    const CallGuard call(*core_, Op::InputStart);
    if (call.failsBeforeWork()) return call.result();
    {
        // remove clears present_ under this same lock before it stops the stream, so a start can't
        // slip in after that stop and leave an unplugged device capturing.
        std::lock_guard<std::mutex> lock(mutex_);
        // Once removed, a failing goneResult_ ends the call here uncounted, while a success code
        // lets it go on without a stream.
        if (FAILED(goneResult_)) return call.result(goneResult_);
        if (!call.faulted()) ++startCalls_;
        // An unplugged device accepts a start but has nothing to send.
        if (present_) stream_.start();
    }
    core_->notify(this, {DeviceNews::Kind::ModeChanged, sdk::kDeviceEncoding});
    return call.result();
}

HRESULT STDMETHODCALLTYPE Device::StopCapture() {
    const CallGuard call(*core_, Op::InputStop);
    if (call.failsBeforeWork()) return call.result();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (FAILED(goneResult_)) return call.result(goneResult_);
        if (!call.faulted()) ++stopCalls_;
    }
    // Unlocked: the delivery the stop waits for asks for the input sink.
    stream_.stop(true);
    core_->notify(this, {DeviceNews::Kind::ModeChanged, sdk::kDeviceStopping});
    core_->notify(this, {DeviceNews::Kind::ModeChanged, sdk::kDeviceIdle});
    // Comes after the stop, so that the drained tail has already reached the observer and a digest
    // written now includes it. A stop made from the stream thread itself doesn't wait for a tail.
    if (const auto observer = core_->observer()) observer->captureEnded(number_);
    return call.result();
}

HRESULT STDMETHODCALLTYPE Device::SetCallback(sdk::IStreamingH264InputCallback *sink) {
    const CallGuard call(*core_, Op::InputSetCallback);
    if (call.failsBeforeWork()) return call.result();
    // The new reference is taken before the old one is dropped, so setting the same sink again
    // can't destroy it in between.
    if (sink != nullptr) sink->AddRef();
    sdk::IStreamingH264InputCallback *previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = inputSink_;
        inputSink_ = sink;
    }
    // Released outside the lock, because a final Release runs the client's code, which may call
    // back into this device.
    if (previous != nullptr) previous->Release();
    return call.result();
}

// Only the first call takes effect; a later one returns false and leaves the first goneResult_ in
// place. The stream is stopped after the lock is released, since stop waits for a running delivery
// and that delivery needs mutex_.
bool Device::remove(HRESULT afterwards) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!present_) return false;
        present_ = false;
        goneResult_ = afterwards;
    }
    stream_.stop(false);  // unplugged: the stream breaks off
    return true;
}

bool Device::present() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
}

// Only stores the mode; the input sink is told separately, through inputEvent.
void Device::setVideoInputMode(FourCC mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    videoInputMode_ = mode;
}

ModeConfig Device::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

// Adds the property if the mode lacks it and applies no checks, unlike SetInt on a mode object.
void Device::setIntProperty(FourCC id, std::int64_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_.ints[id] = value;
}

void Device::setFlagProperty(FourCC id, std::int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_.flags[id] = value;
}

int Device::startCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return startCalls_;
}

int Device::stopCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopCalls_;
}

int Device::applyCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applyCalls_;
}

bool Device::capturing() const { return stream_.capturing(); }

bool Device::hasInputSink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputSink_ != nullptr;
}

// Takes the pointer into a RefPtr under the lock, so callers can use the sink unlocked even while
// SetCallback replaces it.
RefPtr<sdk::IStreamingH264InputCallback> Device::inputSink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return RefPtr<sdk::IStreamingH264InputCallback>::share(inputSink_);
}

void Device::deliver(Packet packet) {
    const auto sink = inputSink();
    // Without a sink the packet counts as dropped and the observer never sees it, so digests leave
    // it out.
    if (!sink) {
        ++dropped_;
        return;
    }
    const std::shared_ptr<DeliveryObserver> observer = core_->observer();
    // The observer sees the bytes after the sink: keep them only if needed.
    std::optional<Packet> seen;
    if (observer) seen = packet;
    {
        // The packet moves into the SDK object, hence the copy above. The inner scope lets go of
        // this reference before the observer runs.
        const auto object = RefPtr<TsPacketObject>::adopt(new TsPacketObject(core_, std::move(packet)));
        sink->H264TSPacketArrived(object.get());
    }
    ++delivered_;
    if (observer) observer->delivered(number_, *seen);
}

void Device::inputEvent(InputEvent event) {
    const auto sink = inputSink();
    if (!sink) return;
    switch (event) {
        case InputEvent::ScanningChanged: sink->InputConnectorScanningChanged(); break;
        case InputEvent::ConnectorChanged: sink->InputConnectorChanged(); break;
        case InputEvent::VideoInputModeChanged: sink->VideoInputModeChanged(); break;
    }
}

void Device::setPacketSource(std::shared_ptr<PacketSource> source, bool realTime) {
    stream_.setSource(std::move(source), realTime);
}

// Converts fractional seconds to clock ticks, so 1.5 becomes 1,500,000,000 on a nanosecond clock.
void Device::stall(double seconds, bool endedByStop) {
    stream_.stall(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)),
        endedByStop);
}

void Device::shutdown() { stream_.shutdown(); }

}  // namespace sim::detail
