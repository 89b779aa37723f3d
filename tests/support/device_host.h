// A host of the device interface for the in-process tests: the context's
// events and each handle's batches recorded through their user pointers,
// and the fixture that creates the context and destroys it after the test.
#pragma once

#include "recorder_fixture.h"

#include <functional>
#include <utility>

namespace tsrtest {

// What a context's event callback saw; the user pointer is the object.
class DeviceHost {
public:
    static void onEvent(const TsrEvent *event, void *user);

    std::vector<TsrDeviceId> arrivals();
    std::vector<TsrDeviceId> removals();
    std::vector<std::pair<TsrDeviceId, std::int32_t>> modes();
    std::size_t eventCount();
    // Waits until `ready` holds (checked without the lock); false after 10 s.
    bool waitFor(const std::function<bool()> &ready);

    // What runs inside the event callback, after the event was noted.
    void setInside(std::function<void(const TsrEvent &)> inside);
    void keep(TsrDevice *device);
    TsrDevice *kept();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TsrDeviceId> arrivals_, removals_;
    std::vector<std::pair<TsrDeviceId, std::int32_t>> modes_;
    std::size_t events_ = 0;
    TsrDevice *kept_ = nullptr;
    std::function<void(const TsrEvent &)> inside_;
};

// One handle's batches; the user pointer is the object.
class Recording {
public:
    static void onBatch(const unsigned char *data, std::int32_t size, void *user);

    std::vector<std::uint8_t> received();
    std::vector<std::int32_t> sizes();
    // What runs inside the packet callback, after the batch was noted.
    void setInside(std::function<void(const unsigned char *, std::int32_t)> inside);

private:
    std::function<void(const unsigned char *, std::int32_t)> inside_;
    std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::int32_t> sizes_;
};

class DeviceHostTest : public RecorderTest {
protected:
    void TearDown() override;

    // The context, with `host` hearing its events.
    void createContext();
    // Waits until `count` devices are listed; their ids in arrival order.
    std::vector<TsrDeviceId> waitForDevices(std::size_t count);
    std::vector<TsrDeviceId> listed();
    TsrDeviceInfo infoOf(TsrDeviceId id);
    // Opens the device with `recording` as its packet callback's user pointer.
    TsrDevice *open(TsrDeviceId id, Recording &recording);
    // Hands payloads of these sizes to the device's sink and waits for them;
    // returns their bytes back to back.
    std::vector<std::uint8_t> sendPayloads(int device, const std::vector<std::size_t> &sizes, std::uint32_t seed);

    static sim::DeviceConfig named(const std::u16string &name);

    DeviceHost host;
    TsrContext *context = nullptr;
};

}  // namespace tsrtest
