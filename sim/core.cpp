/*
 * Keeps the simulated encoder's shared state: its devices, the installed sinks, a bounded call log
 * and a count of unfinished tasks. News about a device is addressed to the tokens of the sinks
 * installed at that moment, queued on the one notification thread, and delivered there after each
 * token is looked up again. Packet work goes to separate delivery threads, and both kinds of task
 * count as pending until done, which is what waitIdle waits for. Where both locks are needed,
 * deviceMutex_ is taken before sinkMutex_. Sinks are called and references released with neither
 * held.
 */
#include "core.h"
#include "sliced_wait.h"

#include "device_object.h"

#include <algorithm>
#include <stdexcept>

namespace sim::detail {

namespace {

// Called through deliverTo with no Core lock held, so a sink may call back into the simulator.
// Only ModeChanged uses news.mode.
void tell(sdk::IStreamingDeviceNotificationCallback *sink, Device *device, DeviceNews news) {
    switch (news.kind) {
        case DeviceNews::Kind::Arrived: sink->StreamingDeviceArrived(device->asDevice()); break;
        case DeviceNews::Kind::Removed: sink->StreamingDeviceRemoved(device->asDevice()); break;
        case DeviceNews::Kind::ModeChanged: sink->StreamingDeviceModeChanged(device->asDevice(), news.mode); break;
    }
}

}  // namespace

Core::Core(int deliveryThreads, bool logCalls, std::size_t callLogLimit, std::function<void()> afterNotification)
    : logCalls_(logCalls && callLogLimit > 0),
      callLogLimit_(callLogLimit),
      afterNotification_(std::move(afterNotification)) {
    // Checked before any thread is created.
    if (deliveryThreads < 1) throw std::invalid_argument("sim::Options::deliveryThreads must be at least 1");
    // Every thread gets the same callback. It must run once for each accepted task, to match the
    // increment made when the task was posted.
    const auto finished = [this] { taskFinished(); };
    notifier_ = std::make_unique<TaskThread>(finished);
    for (int i = 0; i < deliveryThreads; ++i) deliverers_.push_back(std::make_unique<TaskThread>(finished));
}

Core::~Core() { shutdown(); }

void Core::shutdown() {
    // Only the first call does the work, so the destructor may follow an explicit shutdown.
    if (stopped_.exchange(true)) return;
    // The threads are stopped before the devices and sinks their tasks use are given up.
    notifier_->stop();
    for (auto &thread : deliverers_) thread->stop();
    std::vector<Unit> units;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        // Swapped out so that the releases below run without the lock: they can run destructors or
        // the host's own code, which may call back into this object.
        units.swap(units_);
    }
    for (const Unit &unit : units) {
        // Shut down explicitly, since the host may still hold a reference that keeps the object
        // alive after the Release.
        unit.device->shutdown();
        unit.device->Release();
    }
    std::vector<SinkEntry> sinks;
    {
        std::lock_guard<std::mutex> lock(sinkMutex_);
        sinks.swap(sinks_);
    }
    // Gives back the reference installSink took.
    for (const SinkEntry &entry : sinks) entry.sink->Release();
}

void Core::log(std::string call) {
    // The constructor turns logging off for a limit of 0, so the log is never empty when its
    // oldest entry is dropped. With a limit of 3, the fourth call pushes out the first.
    if (!logCalls_) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    if (log_.size() == callLogLimit_) log_.pop_front();
    log_.push_back(std::move(call));
}

std::vector<std::string> Core::calls() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return {log_.begin(), log_.end()};
}

void Core::clearCalls() {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
}

bool Core::postNotification(std::function<void()> task) {
    {
        // Counted before posting: a quick task could otherwise finish first, and waitIdle could
        // see 0 while work was queued.
        std::lock_guard<std::mutex> lock(pendingMutex_);
        ++pending_;
    }
    if (notifier_->post(std::move(task))) return true;
    // A refused task never runs, so its count is taken back here, which also wakes waiters if it
    // was the last.
    taskFinished();
    return false;
}

bool Core::postDelivery(int thread, std::function<void()> task) {
    // Thread numbers start at 0. The check comes before the count, so a throw leaves pending_
    // unchanged.
    if (thread < 0 || thread >= deliveryThreads()) throw std::out_of_range("sim: no such delivery thread");
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        ++pending_;
    }
    if (deliverers_[static_cast<std::size_t>(thread)]->post(std::move(task))) return true;
    taskFinished();
    return false;
}

void Core::taskFinished() {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (--pending_ == 0) idle_.notify_all();
}

void Core::waitIdle() {
    // The task making the call is itself still pending, so the wait would never end.
    if (onSimulatorThread()) throw std::logic_error("sim::Simulator::waitIdle called on a simulator thread");
    std::unique_lock<std::mutex> lock(pendingMutex_);
    // Tasks posted during the wait count too; it ends only when none at all is left.
    tsr::waitSliced(idle_, lock, [this] { return pending_ == 0; });
}

bool Core::busy() {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    return pending_ != 0;
}

bool Core::onSimulatorThread() const {
    if (notifier_->isCurrent()) return true;
    return std::any_of(deliverers_.begin(), deliverers_.end(), [](const auto &thread) { return thread->isCurrent(); });
}

// The caller must hold sinkMutex_. Tokens are handed out instead of pointers, because a sink may
// be uninstalled before its news is delivered.
std::vector<std::uint64_t> Core::sinkTokensLocked() const {
    std::vector<std::uint64_t> tokens;
    tokens.reserve(sinks_.size());
    for (const SinkEntry &entry : sinks_) tokens.push_back(entry.token);
    return tokens;
}

void Core::installSink(std::uint64_t discovery, Sink *sink) {
    // This reference belongs to the entry in sinks_, until uninstallSinks or shutdown releases it.
    sink->AddRef();
    std::uint64_t token = 0;
    std::vector<RefPtr<Device>> present;
    {
        // Both locks, as in addDevice: each sink hears of each device once,
        // from this snapshot or from the device's arrival.
        std::lock_guard<std::mutex> devices(deviceMutex_);
        std::lock_guard<std::mutex> sinks(sinkMutex_);
        // The token names this installation, not the sink: one installed twice has two tokens and
        // hears everything twice.
        token = ++nextToken_;
        sinks_.push_back({token, discovery, sink});
        for (const Unit &unit : units_) {
            if (unit.device->present()) present.push_back(RefPtr<Device>::share(unit.device));
        }
    }
    // The task holds references to the devices, so they outlive the queue. Each goes through its
    // own deliverTo, so an uninstall halfway stops the rest.
    postNotification([this, token, present = std::move(present)] {
        for (const RefPtr<Device> &device : present) {
            deliverTo(token, [&](Sink *target) { tell(target, device.get(), {DeviceNews::Kind::Arrived}); });
        }
    });
}

// A null sink removes everything this discovery installed. Otherwise one call removes one entry,
// the oldest match, so a sink installed twice needs two calls.
bool Core::uninstallSinks(std::uint64_t discovery, Sink *sink) {
    std::vector<SinkEntry> removed;
    {
        std::unique_lock<std::mutex> lock(sinkMutex_);
        for (auto it = sinks_.begin(); it != sinks_.end();) {
            if (it->discovery == discovery && (sink == nullptr || it->sink == sink)) {
                removed.push_back(*it);
                it = sinks_.erase(it);
                if (sink != nullptr) break;
            } else {
                ++it;
            }
        }
        // Once uninstall returns, the sink hears nothing more.
        if (!onNotificationThread()) {
            // If tokens 4 and 7 were removed while 7 is being delivered, this waits until
            // inFlight_ changes. On the notification thread the wait is skipped, since the
            // delivery in progress is the one making this call and could not end.
            tsr::waitSliced(sinkIdle_, lock, [&] {
                return std::none_of(removed.begin(), removed.end(),
                                    [&](const SinkEntry &entry) { return entry.token == inFlight_; });
            });
        }
    }
    for (const SinkEntry &entry : removed) entry.sink->Release();
    return !removed.empty();
}

int Core::installedSinks() const {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    return static_cast<int>(sinks_.size());
}

void Core::deliverTo(std::uint64_t token, const std::function<void(Sink *)> &call) {
    RefPtr<Sink> sink;
    {
        // The lookup and the setting of inFlight_ share one lock, so an uninstall either comes
        // first and the token is not found, or sees the delivery and waits for it. One variable is
        // enough because all deliveries run on the single notification thread.
        std::lock_guard<std::mutex> lock(sinkMutex_);
        const auto it =
            std::find_if(sinks_.begin(), sinks_.end(), [&](const SinkEntry &entry) { return entry.token == token; });
        if (it == sinks_.end()) return;  // uninstalled since the notification was queued
        sink = RefPtr<Sink>::share(it->sink);
        inFlight_ = token;
    }
    call(sink.get());
    // Our reference goes before the sink counts as idle: once an uninstall
    // returns, the host may free its sink, and a later Release would reach
    // freed memory.
    sink = RefPtr<Sink>();
    {
        std::lock_guard<std::mutex> lock(sinkMutex_);
        inFlight_ = 0;
    }
    sinkIdle_.notify_all();
    // Runs after each sink actually called, not for tokens that were skipped.
    if (afterNotification_) afterNotification_();
}

void Core::postToSinks(std::vector<std::uint64_t> tokens, Device *device, DeviceNews news) {
    // The reference is taken here, while the caller still has the device, and held until the task
    // is gone.
    postNotification([this, tokens = std::move(tokens), device = RefPtr<Device>::share(device), news] {
        for (const std::uint64_t token : tokens) deliverTo(token, [&](Sink *sink) { tell(sink, device.get(), news); });
    });
}

// A sink installed after this snapshot does not hear this news; installSink tells it which devices
// are present.
void Core::notify(Device *device, DeviceNews news) {
    std::vector<std::uint64_t> tokens;
    {
        std::lock_guard<std::mutex> lock(sinkMutex_);
        tokens = sinkTokensLocked();
    }
    postToSinks(std::move(tokens), device, news);
}

int Core::addDevice(std::shared_ptr<Core> self, const DeviceConfig &config) {
    Device *device = nullptr;
    int number = 0;
    std::vector<std::uint64_t> tokens;
    {
        std::lock_guard<std::mutex> devices(deviceMutex_);
        std::lock_guard<std::mutex> sinks(sinkMutex_);
        // shutdown sets stopped_ before it takes the units under deviceMutex_, so a device is
        // either refused here or among those shutdown releases.
        if (stopped_) throw std::logic_error("sim: encoder already shut down");
        // The number is the index in units_. Units are replaced but not removed one by one, so it
        // stays valid until shutdown: the first device is 0.
        number = static_cast<int>(units_.size());
        device = new Device(std::move(self), number, config);
        units_.push_back({device, config});
        tokens = sinkTokensLocked();
    }
    postToSinks(std::move(tokens), device, {DeviceNews::Kind::Arrived});
    return number;
}

void Core::replugDevice(std::shared_ptr<Core> self, int number) {
    RefPtr<Device> old;
    Device *fresh = nullptr;
    std::vector<std::uint64_t> tokens;
    {
        // Both locks, as in addDevice: a sink installed meanwhile hears of
        // the new object once.
        std::lock_guard<std::mutex> devices(deviceMutex_);
        std::lock_guard<std::mutex> sinks(sinkMutex_);
        if (stopped_) throw std::logic_error("sim: encoder already shut down");
        if (number < 0 || static_cast<std::size_t>(number) >= units_.size())
            throw std::out_of_range("sim: no such device");
        Unit &unit = units_[static_cast<std::size_t>(number)];
        // Takes over the reference without adding one, so the old object loses it when this
        // function ends and lives on only if someone else holds it.
        old = RefPtr<Device>::adopt(unit.device);  // the unit's reference
        // Built from the stored configuration under the same number. Sinks get only an arrival,
        // with no removal of the old object from here.
        fresh = new Device(std::move(self), number, unit.config);
        unit.device = fresh;
        tokens = sinkTokensLocked();
    }
    // The old object's stream thread ends before the source moves on, so
    // the two never take from it at once.
    auto [source, realTime] = old->packetSource();
    old->shutdown();
    fresh->setPacketSource(std::move(source), realTime);
    postToSinks(std::move(tokens), fresh, {DeviceNews::Kind::Arrived});
}

bool Core::devicesHeldOutside() const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // The unit itself accounts for one reference; a second may be the host's or that of a
    // notification still queued.
    return std::any_of(units_.begin(), units_.end(), [](const Unit &unit) { return unit.device->references() > 1; });
}

int Core::deviceCount() const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return static_cast<int>(units_.size());
}

RefPtr<Device> Core::device(int number) const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (number < 0 || static_cast<std::size_t>(number) >= units_.size()) throw std::out_of_range("sim: no such device");
    // The caller gets its own reference, so the object stays usable even if the device is
    // replugged meanwhile.
    return RefPtr<Device>::share(units_[static_cast<std::size_t>(number)].device);
}

}  // namespace sim::detail
