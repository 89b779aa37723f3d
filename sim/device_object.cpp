#include "device_object.h"

#include "encoding_mode_object.h"
#include "ts_packet_object.h"

#include <chrono>
#include <optional>
#include <utility>

namespace sim::detail {

Device::Device(std::shared_ptr<Core> core, int number, DeviceConfig config)
    : ComObject(std::move(core)),
      number_(number),
      name_(std::move(config.name)),
      hasName_(config.hasName),
      streamingInput_(config.streamingInput),
      videoInputMode_(config.videoInputMode),
      mode_(std::move(config.mode)) {}

Device::~Device() {
    shutdown();
    if (inputSink_ != nullptr) inputSink_->Release();
}

HRESULT STDMETHODCALLTYPE Device::QueryInterface(REFIID riid, void **object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, sdk::IID_IStreamingDeviceInput)) {
        core_->log(opName(Op::DeviceQueryInput));
        const auto fault = core_->faults().take(Op::DeviceQueryInput);
        if (fault && !fault->writeOutput) return fault->result;
        if (!streamingInput_) {
            *object = nullptr;
            return fault ? fault->result : E_NOINTERFACE;
        }
        *object = static_cast<sdk::IStreamingDeviceInput *>(this);
        AddRef();
        return fault ? fault->result : S_OK;
    }
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<sdk::IStreamingDevice *>(this);
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::GetDisplayName(BSTR *name) {
    core_->log(opName(Op::DeviceName));
    if (name == nullptr) return E_POINTER;
    const auto fault = core_->faults().take(Op::DeviceName);
    if (fault && !fault->writeOutput) return fault->result;
    *name = hasName_ ? makeBstr(name_) : nullptr;
    return fault ? fault->result : S_OK;
}

HRESULT STDMETHODCALLTYPE Device::GetCurrentVideoInputMode(FourCC *mode) {
    core_->log(opName(Op::InputVideoMode));
    if (mode == nullptr) return E_POINTER;
    const auto fault = core_->faults().take(Op::InputVideoMode);
    if (fault && !fault->writeOutput) return fault->result;
    std::lock_guard<std::mutex> lock(mutex_);
    *mode = videoInputMode_;
    return fault ? fault->result : S_OK;
}

HRESULT STDMETHODCALLTYPE Device::GetCurrentEncodingMode(sdk::IStreamingEncodingMode **mode) {
    core_->log(opName(Op::InputEncodingMode));
    if (mode == nullptr) return E_POINTER;
    const auto fault = core_->faults().take(Op::InputEncodingMode);
    if (fault && !fault->writeOutput) return fault->result;
    *mode = new EncodingModeObject(core_, this->mode(), false);
    return fault ? fault->result : S_OK;
}

HRESULT STDMETHODCALLTYPE Device::SetEncodingMode(sdk::IStreamingMutableEncodingMode *mode) {
    core_->log(opName(Op::InputApply));
    const auto fault = core_->faults().take(Op::InputApply);
    if (fault && !fault->writeOutput) return fault->result;
    if (mode == nullptr) return fault ? fault->result : E_POINTER;
    // Only modes this device handed out can be applied.
    EncodingModeObject *own = nullptr;
    if (FAILED(mode->QueryInterface(IID_SimEncodingMode, reinterpret_cast<void **>(&own))) || own == nullptr) {
        return fault ? fault->result : E_INVALIDARG;
    }
    const auto hold = RefPtr<EncodingModeObject>::adopt(own);
    ModeConfig applied = own->config();
    std::lock_guard<std::mutex> lock(mutex_);
    if (FAILED(goneResult_)) return fault ? fault->result : goneResult_;
    mode_ = std::move(applied);
    if (!fault) ++applyCalls_;
    return fault ? fault->result : S_OK;
}

HRESULT STDMETHODCALLTYPE Device::StartCapture() {
    core_->log(opName(Op::InputStart));
    const auto fault = core_->faults().take(Op::InputStart);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fault && !fault->writeOutput) return fault->result;
        if (FAILED(goneResult_)) return fault ? fault->result : goneResult_;
        if (!fault) ++startCalls_;
        // An unplugged device accepts a start but has nothing to send.
        capturing_ = present_;
        ++captureEpoch_;
    }
    streamWake_.notify_all();
    core_->notifyModeChange(this, sdk::kDeviceEncoding);
    return fault ? fault->result : S_OK;
}

HRESULT STDMETHODCALLTYPE Device::StopCapture() {
    core_->log(opName(Op::InputStop));
    const auto fault = core_->faults().take(Op::InputStop);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (fault && !fault->writeOutput) return fault->result;
        if (FAILED(goneResult_)) return fault ? fault->result : goneResult_;
        if (!fault) ++stopCalls_;
        endCaptureLocked(lock, true);
    }
    core_->notifyModeChange(this, sdk::kDeviceStopping);
    core_->notifyModeChange(this, sdk::kDeviceIdle);
    if (const auto observer = core_->observer()) observer->captureEnded(number_);
    return fault ? fault->result : S_OK;
}

HRESULT STDMETHODCALLTYPE Device::SetCallback(sdk::IStreamingH264InputCallback *sink) {
    core_->log(opName(Op::InputSetCallback));
    const auto fault = core_->faults().take(Op::InputSetCallback);
    if (fault && !fault->writeOutput) return fault->result;
    if (sink != nullptr) sink->AddRef();
    sdk::IStreamingH264InputCallback *previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = inputSink_;
        inputSink_ = sink;
    }
    if (previous != nullptr) previous->Release();
    return fault ? fault->result : S_OK;
}

bool Device::remove(HRESULT afterwards) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!present_) return false;
    present_ = false;
    goneResult_ = afterwards;
    endCaptureLocked(lock, false);  // unplugged: the stream breaks off
    return true;
}

bool Device::present() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
}

void Device::setVideoInputMode(FourCC mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    videoInputMode_ = mode;
}

ModeConfig Device::mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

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

bool Device::capturing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capturing_;
}

bool Device::hasInputSink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputSink_ != nullptr;
}

RefPtr<sdk::IStreamingH264InputCallback> Device::inputSink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return RefPtr<sdk::IStreamingH264InputCallback>::share(inputSink_);
}

void Device::deliver(Packet packet) {
    const auto sink = inputSink();
    if (!sink) {
        ++dropped_;
        return;
    }
    const std::shared_ptr<DeliveryObserver> observer = core_->observer();
    // The observer sees the bytes after the sink: keep them only if needed.
    std::optional<Packet> seen;
    if (observer) seen = packet;
    {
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

void Device::endCaptureLocked(std::unique_lock<std::mutex> &lock, bool finishUnits) {
    const bool wasCapturing = capturing_;
    capturing_ = false;
    const bool onStreamThread = std::this_thread::get_id() == streamThread_.get_id();
    // A stop from inside a packet callback of the stream thread can't wait
    // for that thread: the stream then ends where it is.
    draining_ = wasCapturing && finishUnits && source_ && streamThread_.joinable() && !onStreamThread && !streamQuit_;
    streamWake_.notify_all();
    // After stop returns no stream packet arrives, so the library's final
    // flush really is final.
    if (!onStreamThread) streamIdle_.wait(lock, [this] { return !streamDelivering_ && !draining_; });
}

void Device::setPacketSource(std::shared_ptr<PacketSource> source, bool realTime) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (streamQuit_) return;
    source_ = std::move(source);
    ++sourceGeneration_;
    realTime_ = realTime;
    if (source_ && !streamThread_.joinable()) streamThread_ = std::thread([this] { streamLoop(); });
    streamWake_.notify_all();
}

void Device::shutdown() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        streamQuit_ = true;
        thread = std::move(streamThread_);
    }
    streamWake_.notify_all();
    if (thread.joinable()) thread.join();
}

void Device::streamLoop() {
    using Clock = std::chrono::steady_clock;
    std::optional<Packet> held;  // taken from the source, not yet delivered
    double heldDue = 0;
    std::uint64_t heldFrom = 0;
    std::uint64_t startedEpoch = 0;  // the capture captureStarting() ran for
    std::uint64_t paceEpoch = 0;     // the capture the pacing base belongs to
    Clock::time_point baseTime;
    double baseDue = 0;

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        streamWake_.wait(lock, [this] { return streamQuit_ || draining_ || (capturing_ && source_); });
        if (streamQuit_) {
            draining_ = false;
            streamIdle_.notify_all();
            return;
        }
        const std::shared_ptr<PacketSource> source = source_;
        const std::uint64_t generation = sourceGeneration_;
        if (held && heldFrom != generation) held.reset();

        if (draining_) {
            // Stop: what is held, then what completes the stream's open units,
            // without pacing, before StopCapture returns.
            std::optional<Packet> first = std::exchange(held, std::nullopt);
            lock.unlock();
            if (first) deliver(std::move(*first));
            Packet packet;
            while (source && source->tail(packet)) deliver(std::exchange(packet, Packet{}));
            lock.lock();
            draining_ = false;
            streamIdle_.notify_all();
            continue;
        }

        const std::uint64_t epoch = captureEpoch_;
        if (startedEpoch != epoch) {
            startedEpoch = epoch;
            held.reset();
            lock.unlock();
            source->captureStarting();
            lock.lock();
            continue;  // the state may have changed meanwhile
        }
        if (!held) {
            lock.unlock();
            double due = 0;
            Packet packet = source->next(due);
            lock.lock();
            held = std::move(packet);
            heldDue = due;
            heldFrom = generation;
        }
        const auto interrupted = [&] {
            return streamQuit_ || draining_ || !capturing_ || captureEpoch_ != epoch || sourceGeneration_ != generation;
        };
        if (interrupted()) continue;
        if (realTime_) {
            // Each capture paces from its own first packet, so a pause
            // between captures is not made up for with a burst.
            if (paceEpoch != epoch) {
                paceEpoch = epoch;
                baseTime = Clock::now();
                baseDue = heldDue;
            }
            const auto deadline = baseTime + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(heldDue - baseDue));
            if (streamWake_.wait_until(lock, deadline, interrupted)) continue;
        }
        streamDelivering_ = true;
        Packet packet = std::move(*held);
        held.reset();
        lock.unlock();
        deliver(std::move(packet));
        lock.lock();
        streamDelivering_ = false;
        streamIdle_.notify_all();
    }
}

}  // namespace sim::detail
