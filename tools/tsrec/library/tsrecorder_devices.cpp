#include "library/tsrecorder_devices.h"

#include "tsrecorder.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

namespace tsrec {

namespace {

std::string modeText(std::int32_t mode) {
    switch (mode) {
        case TSR_MODE_IDLE: return "idle";
        case TSR_MODE_ENCODING: return "encoding";
        case TSR_MODE_STOPPING: return "stopping";
        case TSR_MODE_OTHER: return "other";
        default: return "unknown";
    }
}

}  // namespace

struct TsrecorderDevices::Shared {
    std::mutex mutex;
    DeviceEvents *events = nullptr;
    std::map<TsrDeviceId, TsrecorderDevice *> open;  // by the id each has open now
    std::set<TsrecorderDevice *> waiting;            // for their device to come back
};

// One opened device: a handle of the library's, with its own packet
// callback and user pointer; after a shutdown, started again, the next
// device its selector fits.
class TsrecorderDevice final : public Library {
public:
    TsrecorderDevice(TsrecorderDevices &devices, TsrDevice *handle, DeviceEntry entry, DeviceSelector again,
                     bool takesLines)
        : devices_(devices),
          shared_(devices.shared_),
          handle_(handle),
          entry_(std::move(entry)),
          again_(std::move(again)),
          takesLines_(takesLines) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->open[entry_.id] = this;
    }
    ~TsrecorderDevice() override { shutdown(); }
    TsrecorderDevice(const TsrecorderDevice &) = delete;
    TsrecorderDevice &operator=(const TsrecorderDevice &) = delete;

    bool start(LibraryListener &listener) override {
        listener_.store(&listener);
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (handle_.load() != nullptr) {
            // Chosen and opened already: the device is there.
            listener.deviceFound(entry_.name);
        } else {
            shared_->waiting.insert(this);
            attachAgain();
        }
        return true;
    }

    EncodingSetting readSettings() override {
        EncodingSetting setting{};
        lastResult_ = tsrGetEncodingSetting(handle_.load(), &setting);
        return setting;
    }

    bool writeSettings(const EncodingSetting &setting) override {
        lastResult_ = tsrSetEncodingSetting(handle_.load(), &setting);
        return lastResult_ >= 0;
    }

    std::optional<std::int32_t> lastSettingsResult() const override { return lastResult_; }

    bool printReport() override {
        struct Writing {
            const TsrecorderDevices::ReportWriter &write;
            bool failed = false;
        } writing{devices_.report_};
        // A device without a current encoding mode stops its report after
        // the display mode, as printInfo() does; the settings read says why.
        tsrPrintInfo(
            handle_.load(),
            [](const char *line, void *user) {
                auto *w = static_cast<Writing *>(user);
                if (!w->write(line)) w->failed = true;
            },
            &writing);
        return std::fflush(stdout) == 0 && !writing.failed;
    }

    void setBatchLatency(std::int32_t milliseconds) override { tsrSetBatchLatency(handle_.load(), milliseconds); }
    std::int32_t startCapture() override {
        // Set here, on a host thread: a device opened again may have been
        // opened inside the context's event callback, where the library
        // refuses to set a packet callback.
        TsrDevice *handle = handle_.load();
        const std::int32_t set = tsrSetPacketCallback(handle, onBatch, this);
        return set < 0 ? set : tsrStartCapture(handle);
    }
    std::int32_t stopCapture() override { return tsrStopCapture(handle_.load()); }

    void shutdown() override {
        // Once it is closed, no batch comes; the removal is no longer passed on.
        if (TsrDevice *handle = handle_.exchange(nullptr)) tsrCloseDevice(handle);
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (const auto found = shared_->open.find(entry_.id); found != shared_->open.end() && found->second == this)
            shared_->open.erase(found);
        shared_->waiting.erase(this);
        listener_.store(nullptr);
    }

    // The device interface prints nothing of its own per call; the
    // context's lines are this device's when it is recorded alone.
    std::vector<std::string> takeLines() override {
        return takesLines_ ? devices_.takeLines() : std::vector<std::string>();
    }

    // Under the shared lock: the device left.
    void removed() {
        if (LibraryListener *listener = listener_.load()) listener->deviceRemoved(entry_.name);
    }

    // Under the shared lock, while waiting: opens the device the selector
    // fits now, if exactly one does and no other recording has it.
    void attachAgain() {
        const std::vector<DeviceEntry> fits = again_.matches(devices_.list());
        if (fits.size() != 1 || shared_->open.count(fits.front().id) > 0) return;
        TsrDevice *handle = nullptr;
        if (tsrOpenDevice(devices_.context_, fits.front().id, &handle) < 0 || handle == nullptr) return;
        entry_ = fits.front();
        shared_->open[entry_.id] = this;
        shared_->waiting.erase(this);
        handle_.store(handle);
        if (LibraryListener *listener = listener_.load()) listener->deviceFound(entry_.name);
    }

private:
    static void onBatch(const unsigned char *data, int32_t size, void *user) {
        if (size <= 0) return;
        if (LibraryListener *listener = static_cast<TsrecorderDevice *>(user)->listener_.load())
            listener->batch(data, static_cast<std::size_t>(size));
    }

    TsrecorderDevices &devices_;
    const std::shared_ptr<TsrecorderDevices::Shared> shared_;
    std::atomic<TsrDevice *> handle_;
    DeviceEntry entry_;  // guarded by the shared lock once started
    const DeviceSelector again_;
    const bool takesLines_;
    std::atomic<LibraryListener *> listener_{nullptr};
    std::optional<std::int32_t> lastResult_;
};

TsrecorderDevices::TsrecorderDevices(ReportWriter report)
    : shared_(std::make_shared<Shared>()), report_(report ? std::move(report) : ReportWriter(standardOutputLine)) {}

TsrecorderDevices::~TsrecorderDevices() { shutdown(); }

void TsrecorderDevices::onEvent(const TsrEvent *event, void *user) {
    auto *shared = static_cast<Shared *>(user);
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (event->device == 0 || shared->events == nullptr) return;  // matched to no listed device
    switch (event->kind) {
        case TSR_EVENT_ARRIVED:
            shared->events->arrived(event->device);
            // A copy: attaching takes a device off the list.
            for (TsrecorderDevice *device : std::set<TsrecorderDevice *>(shared->waiting)) device->attachAgain();
            break;
        case TSR_EVENT_REMOVED:
            if (const auto found = shared->open.find(event->device); found != shared->open.end())
                found->second->removed();
            shared->events->removed(event->device);
            break;
        case TSR_EVENT_MODE_CHANGED: shared->events->modeChanged(event->device); break;
        default: break;
    }
}

std::int32_t TsrecorderDevices::start(DeviceEvents &events) {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->events = &events;
    }
    // The Shared block outlives the context: the callback's user pointer.
    const std::int32_t result = tsrCreateContext(onEvent, shared_.get(), &context_);
    if (result < 0) context_ = nullptr;
    return result;
}

DeviceList TsrecorderDevices::list() {
    DeviceList devices;
    if (context_ == nullptr) return devices;
    std::vector<TsrDeviceId> ids(16);
    for (;;) {
        std::int32_t count = 0;
        const std::int32_t result = tsrListDevices(context_, ids.data(), static_cast<std::int32_t>(ids.size()), &count);
        if (result == TSRECORDER_E_BUFFER_TOO_SMALL && count > static_cast<std::int32_t>(ids.size())) {
            ids.resize(static_cast<std::size_t>(count));
            continue;
        }
        if (result < 0) return devices;
        ids.resize(static_cast<std::size_t>(count));
        break;
    }
    for (TsrDeviceId id : ids) {
        TsrDeviceInfo info{};
        info.size = sizeof info;
        // One that left since it was listed is listed no more.
        if (tsrGetDeviceInfo(context_, id, &info) < 0 || (info.flags & TSR_DEVICE_GONE) != 0) continue;
        DeviceEntry entry;
        entry.id = info.id;
        entry.name.assign(info.name, ::strnlen(info.name, sizeof info.name));
        entry.ordinal = info.nameOrdinal;
        entry.sameName = info.nameCount;
        entry.mode = modeText(info.mode);
        devices.push_back(std::move(entry));
    }
    return devices;
}

OpenedDevice TsrecorderDevices::open(const DeviceEntry &device, const DeviceSelector &again, bool takesLines) {
    OpenedDevice opened;
    TsrDevice *handle = nullptr;
    const std::int32_t result =
        context_ == nullptr ? TSRECORDER_E_INVALID_HANDLE : tsrOpenDevice(context_, device.id, &handle);
    if (result >= 0 && handle != nullptr) {
        opened.encoder = std::make_unique<TsrecorderDevice>(*this, handle, device, again, takesLines);
        return opened;
    }
    opened.failure = result == TSRECORDER_E_UNKNOWN_DEVICE ? OpenedDevice::Failure::Gone
                     : result == TSRECORDER_E_BUSY         ? OpenedDevice::Failure::Busy
                                                           : OpenedDevice::Failure::Other;
    opened.result = result;
    return opened;
}

void TsrecorderDevices::shutdown() {
    if (context_ != nullptr) tsrDestroyContext(context_);
    context_ = nullptr;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->events = nullptr;
}

std::vector<std::string> TsrecorderDevices::takeLines() { return lines_.take(); }

}  // namespace tsrec
