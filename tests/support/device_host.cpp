/*
 * Records what the device interface's callbacks deliver and gives tests helpers around one context
 * and the simulated encoder. Each static callback finds its object through the user pointer, notes
 * the data under that object's mutex, then runs the test's hook unlocked; the getters return
 * copies taken under the same mutex. createContext must succeed before the helpers that list,
 * query or open devices, and TearDown destroys the context before the base fixture cleans up.
 */
#include "device_host.h"

namespace tsrtest {

void DeviceHost::onEvent(const TsrEvent *event, void *user) {
    auto *self = static_cast<DeviceHost *>(user);
    std::function<void(const TsrEvent &)> inside;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->events_;
        if (event->kind == TSR_EVENT_ARRIVED) self->arrivals_.push_back(event->device);
        if (event->kind == TSR_EVENT_REMOVED) self->removals_.push_back(event->device);
        if (event->kind == TSR_EVENT_MODE_CHANGED) self->modes_.emplace_back(event->device, event->mode);
        inside = self->inside_;
    }
    // Called through a copy with the mutex released, so the hook can use keep(), the getters or
    // setInside() on this object; the mutex isn't recursive.
    if (inside) inside(*event);
    // Waiters are notified after the hook, so one that wakes here can see what the hook stored,
    // such as a kept handle.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->changed_.notify_all();
}

std::vector<TsrDeviceId> DeviceHost::arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
}

std::vector<TsrDeviceId> DeviceHost::removals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return removals_;
}

std::vector<std::pair<TsrDeviceId, std::int32_t>> DeviceHost::modes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return modes_;
}

std::size_t DeviceHost::eventCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// `ready` runs unlocked because it may call getters that lock. A notification can therefore slip
// in between the check and the wait, so each wait is capped at 5 ms and the condition is polled
// again.
bool DeviceHost::waitFor(const std::function<bool()> &ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

void DeviceHost::setInside(std::function<void(const TsrEvent &)> inside) {
    std::lock_guard<std::mutex> lock(mutex_);
    inside_ = std::move(inside);
}

void DeviceHost::keep(TsrDevice *device) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = device;
}

TsrDevice *DeviceHost::kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

void Recording::onBatch(const unsigned char *data, std::int32_t size, void *user) {
    auto *self = static_cast<Recording *>(user);
    std::function<void(const unsigned char *, std::int32_t)> inside;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->bytes_.insert(self->bytes_.end(), data, data + size);
        self->sizes_.push_back(size);
        inside = self->inside_;
    }
    if (inside) inside(data, size);
}

void Recording::setInside(std::function<void(const unsigned char *, std::int32_t)> inside) {
    std::lock_guard<std::mutex> lock(mutex_);
    inside_ = std::move(inside);
}

std::vector<std::uint8_t> Recording::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::vector<std::int32_t> Recording::sizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
}

void DeviceHostTest::TearDown() {
    if (context != nullptr) {
        EXPECT_EQ(tsrDestroyContext(context), S_OK);
    }
    context = nullptr;
    RecorderTest::TearDown();
}

void DeviceHostTest::createContext() { ASSERT_EQ(tsrCreateContext(DeviceHost::onEvent, &host, &context), S_OK); }

std::vector<TsrDeviceId> DeviceHostTest::listed() {
    std::int32_t count = 0;
    // The first call asks only for the count, the second fills the array. If the second reports 2
    // after the first said 3, the resize below drops the spare slot. A failure gives an empty
    // list, just as no devices would.
    if (tsrListDevices(context, nullptr, 0, &count) != S_OK) return {};
    std::vector<TsrDeviceId> ids(static_cast<std::size_t>(count));
    if (count > 0 && tsrListDevices(context, ids.data(), count, &count) != S_OK) return {};
    ids.resize(static_cast<std::size_t>(count));
    return ids;
}

std::vector<TsrDeviceId> DeviceHostTest::waitForDevices(std::size_t count) {
    encoder.waitIdle();
    // A timeout isn't reported here: the caller gets whatever is listed, so it must check the
    // size.
    host.waitFor([&] { return listed().size() >= count; });
    return listed();
}

TsrDeviceInfo DeviceHostTest::infoOf(TsrDeviceId id) {
    TsrDeviceInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(tsrGetDeviceInfo(context, id, &info), S_OK);
    return info;
}

TsrDevice *DeviceHostTest::open(TsrDeviceId id, Recording &recording) {
    TsrDevice *device = nullptr;
    EXPECT_EQ(tsrOpenDevice(context, id, &device), S_OK);
    EXPECT_EQ(tsrSetPacketCallback(device, Recording::onBatch, &recording), S_OK);
    return device;
}

std::vector<std::uint8_t> DeviceHostTest::sendPayloads(int device, const std::vector<std::size_t> &sizes,
                                                       std::uint32_t seed) {
    std::vector<sim::Packet> packets;
    std::vector<std::uint8_t> all;
    for (std::size_t size : sizes) {
        // Each payload gets its own seed: sizes {188, 376} with seed 5 use seeds 5 and 6.
        packets.push_back(sim::Packet{pattern(size, seed++), {}, false});
        all.insert(all.end(), packets.back().bytes.begin(), packets.back().bytes.end());
    }
    encoder.sendPackets(device, std::move(packets));
    encoder.waitIdle();
    return all;
}

sim::DeviceConfig DeviceHostTest::named(const std::u16string &name) {
    sim::DeviceConfig config;
    config.name = name;
    return config;
}

}  // namespace tsrtest
