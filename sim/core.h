// The simulator's shared state: its threads, the installed notification
// sinks, the devices, the injected faults and the call log. SDK objects hold
// it by shared pointer, so they outlive the Simulator safely.
#pragma once

#include "fault_table.h"
#include "ref_ptr.h"
#include "simulator.h"
#include "task_thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim::detail {

class Device;

// What a notification tells the sinks about a device.
struct DeviceNews {
    enum class Kind { Arrived, Removed, ModeChanged } kind;
    FourCC mode = 0;  // ModeChanged: the device's new mode
};

class Core {
public:
    Core(int deliveryThreads, bool logCalls, std::size_t callLogLimit = 100000,
         std::function<void()> afterNotification = {});
    ~Core();
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // Joins the threads, drops queued work and lets go of the devices and
    // sinks. Later posts are refused.
    void shutdown();

    void objectCreated() { live_.fetch_add(1, std::memory_order_relaxed); }
    void objectDestroyed() { live_.fetch_sub(1, std::memory_order_relaxed); }
    int liveObjects() const { return live_.load(); }

    FaultTable &faults() { return faults_; }
    void log(std::string call);
    std::vector<std::string> calls() const;
    void clearCalls();

    bool postNotification(std::function<void()> task);
    bool postDelivery(int thread, std::function<void()> task);
    int deliveryThreads() const { return static_cast<int>(deliverers_.size()); }
    void waitIdle();
    // Whether notifications or deliveries are queued or running (their
    // tasks hold references to devices).
    bool busy();
    bool onSimulatorThread() const;
    bool onNotificationThread() const { return notifier_->isCurrent(); }
    bool stopped() const { return stopped_.load(); }

    // Notification sinks. Installing one announces every present device to
    // it; uninstalling waits for a notification in progress to that sink
    // (unless called from inside one).
    std::uint64_t newDiscoveryId() { return nextDiscovery_.fetch_add(1) + 1; }
    void installSink(std::uint64_t discovery, sdk::IStreamingDeviceNotificationCallback *sink);
    bool uninstallSinks(std::uint64_t discovery, sdk::IStreamingDeviceNotificationCallback *sink);
    int installedSinks() const;

    // A notification to every sink installed at the time of the call.
    void notify(Device *device, DeviceNews news);

    void setObserver(std::shared_ptr<DeliveryObserver> observer) { std::atomic_store(&observer_, std::move(observer)); }
    std::shared_ptr<DeliveryObserver> observer() const { return std::atomic_load(&observer_); }

    // Whether any device is referenced from outside the simulator.
    bool devicesHeldOutside() const;
    int deviceCount() const;

    int addDevice(std::shared_ptr<Core> self, const DeviceConfig &config);
    // A new object for the unit `number` (removed before), with the
    // configuration it was added with and its packet source; it is announced
    // to every sink.
    void replugDevice(std::shared_ptr<Core> self, int number);
    // The unit's current object.
    RefPtr<Device> device(int number) const;  // std::out_of_range for an unknown number

private:
    using Sink = sdk::IStreamingDeviceNotificationCallback;
    struct SinkEntry {
        std::uint64_t token;
        std::uint64_t discovery;
        Sink *sink;
    };

    void taskFinished();
    std::vector<std::uint64_t> sinkTokensLocked() const;
    void postToSinks(std::vector<std::uint64_t> tokens, Device *device, DeviceNews news);
    void deliverTo(std::uint64_t token, const std::function<void(Sink *)> &call);

    std::atomic<int> live_{0};
    std::atomic<bool> stopped_{false};
    const bool logCalls_;
    const std::size_t callLogLimit_;
    const std::function<void()> afterNotification_;
    FaultTable faults_;

    mutable std::mutex logMutex_;
    std::deque<std::string> log_;  // the latest callLogLimit_ calls

    std::mutex pendingMutex_;
    std::condition_variable idle_;
    long pending_ = 0;

    mutable std::mutex sinkMutex_;
    std::condition_variable sinkIdle_;
    std::vector<SinkEntry> sinks_;
    std::uint64_t nextToken_ = 0;
    std::uint64_t inFlight_ = 0;
    std::atomic<std::uint64_t> nextDiscovery_{0};

    // A unit: its current object and what it was added with.
    struct Unit {
        Device *device;  // one reference, until shutdown or a replug
        DeviceConfig config;
    };
    mutable std::mutex deviceMutex_;
    std::vector<Unit> units_;

    std::shared_ptr<DeliveryObserver> observer_;

    std::unique_ptr<TaskThread> notifier_;
    std::vector<std::unique_ptr<TaskThread>> deliverers_;
};

}  // namespace sim::detail
