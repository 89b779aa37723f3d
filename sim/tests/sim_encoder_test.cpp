// The simulated encoder itself: what the library's tests rely on it to do.
#include "simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using sim::Fault;
using sim::Op;
using sim::Simulator;

// Casts each UTF-16 unit to one char, so only ASCII text comes through unchanged, which is enough
// for the names used here. SysStringLen gives 0 for a null BSTR, so null yields an empty string.
// The BSTR stays the caller's to free.
std::string narrow(BSTR text) {
    std::string out;
    for (UINT i = 0; i < SysStringLen(text); ++i) out += static_cast<char>(text[i]);
    return out;
}

// The call's result is ignored: `name` starts null, so a call that fails and leaves its output
// alone shows up as "(null)" in the text compared. SysFreeString accepts null, so both paths share
// one exit.
std::string nameOf(tsr::sdk::IStreamingDevice *device) {
    BSTR name = nullptr;
    device->GetDisplayName(&name);
    std::string text = name != nullptr ? narrow(name) : "(null)";
    SysFreeString(name);
    return text;
}

// A notification sink with a real reference count, recording what it hears
// and keeping a reference to every device it is told of.
class RecordingSink final : public tsr::sdk::IStreamingDeviceNotificationCallback {
public:
    // Gives back the references still held from the arrivals. A sink local to a TEST_F body is
    // destroyed before TearDown runs, so these releases come before the fixture counts live
    // objects.
    ~RecordingSink() {
        for (tsr::sdk::IStreamingDevice *device : devices_) device->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Only IUnknown and the sink's own interface are answered, both with the same pointer. For
        // another id the output has already been nulled, as COM expects of a failed query.
        if (!IsEqualGUID(riid, IID_IUnknown) &&
            !IsEqualGUID(riid, tsr::sdk::IID_IStreamingDeviceNotificationCallback)) {
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
    HRESULT STDMETHODCALLTYPE StreamingDeviceArrived(tsr::sdk::IStreamingDevice *device) override {
        // This reference keeps the device usable after the callback returns, even once it is
        // unplugged. It is given back by releaseDevices() or the destructor.
        device->AddRef();
        // Notifications come on the simulator's thread while the test reads the lists from its
        // own, so each access to events_ and devices_ takes the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.push_back(device);
        events_.push_back("arrived " + nameOf(device));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StreamingDeviceRemoved(tsr::sdk::IStreamingDevice *device) override {
        // The device stays in devices_ with its reference, so the indexes that input() takes don't
        // shift on a removal and a removed device can still be called.
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back("removed " + nameOf(device));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StreamingDeviceModeChanged(tsr::sdk::IStreamingDevice *device,
                                                         tsr::sdk::FourCC mode) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back("mode " + nameOf(device) + " " + sim::fourccText(mode));
        return S_OK;
    }

    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> takeEvents() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Leaves an empty list behind, so the next call returns only what was heard since this
        // one.
        return std::exchange(events_, {});
    }
    // The input of the n-th device this sink heard of (one reference).
    tsr::sdk::IStreamingDeviceInput *input(std::size_t n) {
        // The index counts arrivals at this sink, not the simulator's device numbers: after a
        // replug, device 0 can be arrival 2. An index never reached throws from at(). The query
        // adds the reference that the caller must release; if it fails, the expectation is
        // recorded and the pointer returned may be null.
        std::lock_guard<std::mutex> lock(mutex_);
        tsr::sdk::IStreamingDeviceInput *input = nullptr;
        EXPECT_EQ(
            devices_.at(n)->QueryInterface(tsr::sdk::IID_IStreamingDeviceInput, reinterpret_cast<void **>(&input)),
            S_OK);
        return input;
    }
    void releaseDevices() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The list is cleared as well as released, or the destructor would release each device a
        // second time. Afterwards input() has no earlier arrivals left to index.
        for (tsr::sdk::IStreamingDevice *device : devices_) device->Release();
        devices_.clear();
    }

    // Starts at 1 for the test's own hold, so a reading of 1 means nobody else holds the sink. It
    // is atomic because the simulator's threads and the test both change it.
    std::atomic<ULONG> refs{1};

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<tsr::sdk::IStreamingDevice *> devices_;
};

// An input sink recording each packet's bytes and the thread it came on;
// it may keep packets referenced to release them later.
class PacketSink final : public tsr::sdk::IStreamingH264InputCallback {
public:
    // What one delivery left behind: a copy of the payload, since the packet may be freed once the
    // callback returns, and the thread it ran on, by which the tests tell delivery threads apart.
    struct Received {
        std::vector<std::uint8_t> bytes;
        std::thread::id thread;
    };
    // Refuses every interface, IUnknown included, so whoever holds this sink has to go on using
    // the pointer it was given.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored3() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored4() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE H264TSPacketArrived(tsr::sdk::IStreamingTSPacket *packet) override {
        // The pointer starts at `sentinel`, not at null, so that three outcomes can be told apart
        // later in `pointers`: a payload address, a null written by the call, and &sentinel where
        // a failing call left its output alone.
        auto *bytes = reinterpret_cast<std::uint8_t *>(&sentinel);
        const HRESULT hr = packet->GetPayloadBytes(&bytes);
        const LONG size = packet->GetPayloadSize();
        // Several delivery threads may be in here at once. One lock around all the pushes keeps
        // the lists parallel: index i in sizes, results, pointers and received is the same packet.
        std::lock_guard<std::mutex> lock(mutex_);
        Received r{{}, std::this_thread::get_id()};
        // Copies only from a successful call with a real pointer and a positive size. A packet
        // reporting -1 bytes, or one with a null payload, is recorded with empty bytes instead of
        // being read.
        if (SUCCEEDED(hr) && bytes != nullptr && size > 0) r.bytes.assign(bytes, bytes + size);
        sizes.push_back(size);
        results.push_back(hr);
        pointers.push_back(bytes);
        received.push_back(std::move(r));
        // The extra reference keeps the packet alive past its delivery, so it still counts among
        // the simulator's live objects until releaseKept() is called.
        if (keepPackets) {
            packet->AddRef();
            kept.push_back(packet);
        }
        arrived.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InputConnectorScanningChanged() override { return event("scanning"); }
    HRESULT STDMETHODCALLTYPE InputConnectorChanged() override { return event("connector"); }
    HRESULT STDMETHODCALLTYPE VideoInputModeChanged() override { return event("video mode"); }

    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received.size();
    }
    // Short timed waits in a loop: glibc 2.36's pthread_cond_wait can miss
    // a wakeup, and the ctest time limit ends a stream that never comes.
    void waitFor(std::size_t n) {
        // `n` is a total since the sink was made, not a number of further packets. A caller that
        // wants 50 more has to pass its earlier count plus 50.
        std::unique_lock<std::mutex> lock(mutex_);
        while (!arrived.wait_for(lock, std::chrono::milliseconds(100), [&] { return received.size() >= n; })) {}
    }
    // Takes no lock although deliveries add to `kept` under one, so call it only when the
    // simulator is idle.
    void releaseKept() {
        for (tsr::sdk::IStreamingTSPacket *packet : kept) packet->Release();
        kept.clear();
    }

    std::atomic<ULONG> refs{1};
    // A plain bool read on the delivery threads: set it before packets start to flow.
    bool keepPackets = false;
    std::uint8_t sentinel = 0;
    // Public because some tests lock it themselves to read `received` while a stream may have run.
    // Others read the lists without it, but only after waitIdle().
    std::mutex mutex_;
    std::condition_variable arrived;
    std::vector<Received> received;
    std::vector<LONG> sizes;
    std::vector<HRESULT> results;
    std::vector<std::uint8_t *> pointers;
    std::vector<std::string> events;
    std::vector<tsr::sdk::IStreamingTSPacket *> kept;

private:
    // Input events share the packet lock and are logged by name in the order they come, so a test
    // can compare the whole sequence at once.
    HRESULT event(const char *name) {
        std::lock_guard<std::mutex> lock(mutex_);
        events.emplace_back(name);
        return S_OK;
    }
};

// Returns one reference, which the caller must release. A failure is recorded but does not end the
// test, and the pointer returned then may be null.
tsr::sdk::IStreamingDiscovery *createDiscovery(Simulator &encoder) {
    tsr::sdk::IStreamingDiscovery *discovery = nullptr;
    EXPECT_EQ(encoder.factory()->CreateInstance(nullptr, tsr::sdk::IID_IStreamingDiscovery,
                                                reinterpret_cast<void **>(&discovery)),
              S_OK);
    return discovery;
}

// A discovery object with `notifications` installed, once the arrivals of
// the devices there already were announced to it.
tsr::sdk::IStreamingDiscovery *listening(Simulator &encoder, RecordingSink &notifications) {
    tsr::sdk::IStreamingDiscovery *discovery = createDiscovery(encoder);
    discovery->InstallDeviceNotifications(&notifications);
    // The arrivals are delivered on another thread. Without this wait, a test calling
    // notifications.input(0) next could find no device there yet.
    encoder.waitIdle();
    return discovery;
}

// Sets only the payload. The reported size and the null-payload switch keep their defaults until a
// test changes them.
sim::Packet packet(std::vector<std::uint8_t> bytes) {
    sim::Packet p;
    p.bytes = std::move(bytes);
    return p;
}

sim::DeviceConfig named(const char16_t *name) {
    sim::DeviceConfig config;
    config.name = name;
    return config;
}

// Each test's simulator. When the test is over (its sinks and objects gone
// with its scope), no notification sink may be installed, no device may
// still hold an input sink, and no SDK object may be alive but the devices
// the simulator holds itself: a test that leaves one behind fails here.
class SimEncoder : public testing::Test {
protected:
    // Builds the simulator on first use, so a test can fill in its options beforehand. On later
    // calls the options are ignored and the same simulator comes back.
    Simulator &simulator(sim::Options options = {}) {
        if (!encoder_) encoder_ = std::make_unique<Simulator>(std::move(options));
        return *encoder_;
    }

    void TearDown() override {
        // A test that builds its own Simulator, or needs none, leaves encoder_ empty and has
        // nothing to check here.
        if (!encoder_) return;
        // Queued notifications hold references to devices, so the counts below mean something only
        // once the queue has drained.
        encoder_->waitIdle();
        EXPECT_EQ(encoder_->installedSinks(), 0) << "a notification sink is still installed";
        for (int device = 0; device < encoder_->deviceCount(); ++device) {
            EXPECT_FALSE(encoder_->hasInputSink(device)) << "device " << device << " still holds its input sink";
        }
        // The simulator keeps one object per device number, removed devices included, because
        // numbers are not reused. A surplus is therefore an object that a test still holds, such
        // as a mode, a discovery or a replaced unit.
        EXPECT_EQ(encoder_->liveObjects(), encoder_->deviceCount()) << "an SDK object is still held";
        // The simulator's own hold on its devices does not count as use; only references held
        // outside it, or a server lock, do.
        EXPECT_FALSE(encoder_->inUse());
    }

private:
    std::unique_ptr<Simulator> encoder_;
};

// Installs two sinks at different moments and compares what each hears, which shows that devices
// already present are announced to a late sink in the same ordered queue as later changes.
TEST_F(SimEncoder, AnnouncesDevicesToEverySinkOnceAndInOrder) {
    Simulator &encoder = simulator();
    encoder.addDevice(named(u"A"));
    encoder.addDevice(named(u"B"));
    tsr::sdk::IStreamingDiscovery *discovery = createDiscovery(encoder);
    RecordingSink first, second;
    // Installed after A and B were added but before C, so the first two arrivals are catch-up
    // announcements and the third is live. The order expected below shows that C can't overtake
    // them.
    ASSERT_EQ(discovery->InstallDeviceNotifications(&first), S_OK);
    encoder.addDevice(named(u"C"));
    encoder.waitIdle();
    EXPECT_EQ(first.takeEvents(), (std::vector<std::string>{"arrived A", "arrived B", "arrived C"}));

    // B leaves before the second sink is installed, so that sink hears neither its arrival nor its
    // removal. B's number 1 is not given away: C keeps number 2.
    encoder.removeDevice(1);
    ASSERT_EQ(discovery->InstallDeviceNotifications(&second), S_OK);
    encoder.waitIdle();
    EXPECT_EQ(first.takeEvents(), (std::vector<std::string>{"removed B"}));
    EXPECT_EQ(second.takeEvents(), (std::vector<std::string>{"arrived A", "arrived C"}));
    EXPECT_EQ(encoder.installedSinks(), 2);

    // Start and stop are followed by mode changes, to every sink.
    tsr::sdk::IStreamingDeviceInput *input = first.input(0);
    ASSERT_EQ(input->StartCapture(), S_OK);
    EXPECT_TRUE(encoder.capturing(0));
    ASSERT_EQ(input->StopCapture(), S_OK);
    EXPECT_FALSE(encoder.capturing(0));
    // Three calls make four events: start announces "enco", stop announces "stop" and then "idle",
    // and this one announces the mode 0 on C, which the text form shows as 0x00000000.
    encoder.changeMode(2, 0);
    encoder.waitIdle();
    const std::vector<std::string> modes{"mode A enco", "mode A stop", "mode A idle", "mode C 0x00000000"};
    EXPECT_EQ(first.takeEvents(), modes);
    EXPECT_EQ(second.takeEvents(), modes);
    EXPECT_EQ(encoder.startCalls(0), 1);
    EXPECT_EQ(encoder.stopCalls(0), 1);

    // An uninstalled sink hears nothing more and is let go.
    ASSERT_EQ(discovery->UninstallDeviceNotifications(&first), S_OK);
    // Read without waiting for idle: the simulator must have dropped its reference by the time the
    // uninstall returned.
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(discovery->UninstallDeviceNotifications(&first), E_INVALIDARG);
    encoder.addDevice(named(u"D"));
    // The result passed here is what the device's start and stop answer from now on. B was removed
    // without one, so its calls go on returning S_OK.
    encoder.removeDevice(0, sim::kDeviceGone);
    encoder.waitIdle();
    EXPECT_TRUE(first.events().empty());
    EXPECT_EQ(second.takeEvents(), (std::vector<std::string>{"arrived D", "removed A"}));

    // An unplugged device refuses to capture; its object stays usable. A
    // device removed with S_OK accepts start and stop but sends nothing.
    EXPECT_EQ(input->StartCapture(), sim::kDeviceGone);
    EXPECT_EQ(input->StopCapture(), sim::kDeviceGone);
    // Still 1 after the refused start above: only calls that succeed are counted.
    EXPECT_EQ(encoder.startCalls(0), 1);
    // B can still be asked for its input because the sink kept the reference it took on arrival.
    // Index 1 is B both in the sink's arrival order and in the simulator's numbering.
    tsr::sdk::IStreamingDeviceInput *removed = first.input(1);  // B
    EXPECT_EQ(removed->StartCapture(), S_OK);
    EXPECT_FALSE(encoder.capturing(1));
    EXPECT_EQ(removed->StopCapture(), S_OK);
    removed->Release();
    input->Release();
    // Null removes the sinks still installed through this discovery, here `second`, which was not
    // uninstalled by name. The fixture would otherwise report it in TearDown.
    EXPECT_EQ(discovery->UninstallDeviceNotifications(nullptr), S_OK);
    EXPECT_EQ(encoder.installedSinks(), 0);
    discovery->Release();
}

// Pins the simulator letting go of a sink before the sink counts as idle: a
// host may free its sink as soon as the uninstall returns.
TEST_F(SimEncoder, AnUninstallReturnsOnlyOnceTheNotificationLetGoOfTheSink) {
    // A two-way handshake under one mutex: `held` tells the test that the notification thread is
    // parked in the hook, and `uninstalled` tells the hook that the uninstall has returned and it
    // may go on.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool uninstalled = false;
    sim::Options options;
    options.afterNotification = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        // Only the first notification is parked. Later ones pass straight through, so the hook
        // can't stall the rest of the test.
        if (held) return;
        held = true;
        changed.notify_all();
        // Holds the notification thread until the host's uninstall returned
        // (timed waits: the test fails rather than hangs if it never does).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The wait gives up the mutex each time it sleeps. That is how the test can see `held` and
        // set `uninstalled` while this thread stays parked.
        while (!uninstalled && std::chrono::steady_clock::now() < deadline) {
            changed.wait_for(lock, std::chrono::milliseconds(50));
        }
    };
    Simulator &encoder = simulator(options);
    encoder.addDevice();
    tsr::sdk::IStreamingDiscovery *discovery = nullptr;
    ASSERT_EQ(encoder.factory()->CreateInstance(nullptr, tsr::sdk::IID_IStreamingDiscovery,
                                                reinterpret_cast<void **>(&discovery)),
              S_OK);
    RecordingSink sink;
    ASSERT_EQ(discovery->InstallDeviceNotifications(&sink), S_OK);
    {
        // The uninstall must be made while the hook is parked, so the test waits here for `held`
        // first. Without it the uninstall could come before the arrival was delivered and the test
        // would show nothing.
        std::unique_lock<std::mutex> lock(mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!held && std::chrono::steady_clock::now() < deadline)
            changed.wait_for(lock, std::chrono::milliseconds(50));
        ASSERT_TRUE(held) << "the arrival was never delivered";
    }
    // Called without holding the mutex. An uninstall that waited for the hook itself to end would
    // be stuck until the hook's 20 seconds were up.
    ASSERT_EQ(discovery->UninstallDeviceNotifications(&sink), S_OK);
    // The notification thread is still parked in the hook here, so a reference that it dropped
    // only afterwards would show as 2.
    EXPECT_EQ(sink.refs, 1u) << "the notification thread still held the sink after the uninstall returned";
    {
        std::lock_guard<std::mutex> lock(mutex);
        uninstalled = true;
    }
    changed.notify_all();
    encoder.waitIdle();
    // Checked again once the hook has ended: the count must not have fallen further through a
    // second release.
    EXPECT_EQ(sink.refs, 1u);
    EXPECT_EQ(sink.events(), (std::vector<std::string>{"arrived Simulated Encoder"}));
    sink.releaseDevices();
    discovery->Release();
}

// Takes the holders away one at a time and checks the counts after each step, then lets a device
// outlive its simulator. The sinks are declared outside the block because the surviving device
// still refers to `packets` after it.
TEST_F(SimEncoder, EveryObjectIsFreedWhenItsLastReferenceGoes) {
    RecordingSink notifications;
    PacketSink packets;
    packets.keepPackets = true;
    tsr::sdk::IStreamingDeviceInput *survivor = nullptr;
    {
        // A simulator of the test's own, not the fixture's, because it has to be destroyed halfway
        // through.
        Simulator encoder;
        encoder.addDevice();
        EXPECT_EQ(encoder.liveObjects(), 1);  // the device, held by the simulator
        encoder.waitIdle();                   // its arrival, announced to no one
        EXPECT_FALSE(encoder.inUse());

        tsr::sdk::IStreamingDiscovery *discovery = createDiscovery(encoder);
        EXPECT_TRUE(encoder.inUse());
        discovery->InstallDeviceNotifications(&notifications);
        encoder.waitIdle();
        tsr::sdk::IStreamingDeviceInput *input = notifications.input(0);
        ASSERT_NE(input, nullptr);
        ASSERT_EQ(input->SetCallback(&packets), S_OK);
        // One reference is the test's and one the device's, taken by SetCallback.
        EXPECT_EQ(packets.refs, 2u);

        tsr::sdk::IStreamingEncodingMode *mode = nullptr;
        ASSERT_EQ(input->GetCurrentEncodingMode(&mode), S_OK);
        tsr::sdk::IStreamingMutableEncodingMode *copy = nullptr;
        ASSERT_EQ(mode->CreateMutableClone(&copy), S_OK);
        BSTR name = nullptr;
        ASSERT_EQ(copy->GetName(&name), S_OK);
        SysFreeString(name);
        encoder.sendPackets(0, {packet({1, 2, 3}), packet({4})});
        encoder.waitIdle();
        // The input adds nothing to the count because it is another interface of the device
        // object. The two packets count only because keepPackets made the sink hold them after
        // delivery.
        EXPECT_EQ(encoder.liveObjects(), 6);  // device, discovery, mode, copy, two kept packets

        packets.releaseKept();
        copy->Release();
        mode->Release();
        discovery->UninstallDeviceNotifications(&notifications);
        discovery->Release();
        // From here on each step removes one holder while another remains, so inUse() is shown to
        // depend on each in turn: the sink's device reference, then the input, then the server
        // lock.
        EXPECT_TRUE(encoder.inUse()) << "the sink holds the device";
        notifications.releaseDevices();
        EXPECT_TRUE(encoder.inUse()) << "the input is held";
        EXPECT_EQ(encoder.liveObjects(), 1);
        EXPECT_EQ(notifications.refs, 1u);
        // Locked before the input is released, so that the lock alone keeps the server in use for
        // the next check.
        encoder.factory()->LockServer(1);
        input->Release();
        EXPECT_TRUE(encoder.inUse()) << "the server is locked";
        encoder.factory()->LockServer(0);
        EXPECT_FALSE(encoder.inUse());
        // The pointer is still valid after the Release above, because the simulator's own
        // reference keeps the device alive until the end of this block.
        input->AddRef();  // held on past the simulator's end
        survivor = input;
    }
    // The library may hold a device past the simulator's end: it still
    // answers, and the last release frees it (and so lets go of its sink).
    EXPECT_EQ(survivor->StartCapture(), S_OK);
    // The device still holds the packet sink that was set inside the block, so the count is 2
    // until the last release frees the device.
    EXPECT_EQ(packets.refs, 2u);
    EXPECT_EQ(survivor->Release(), 0u);
    EXPECT_EQ(packets.refs, 1u);
}

TEST_F(SimEncoder, EditableCopyAcceptsOnlyWhatAnEncoderTakes) {
    struct Case {
        tsr::sdk::FourCC id;
        std::int64_t value;
        HRESULT expected;
    };
    // The limits are tried from both sides: 100000 and 40000000 pass as video bitrates, 99999 and
    // 40000001 do not. A plain 25 is refused as a frame rate because the property takes the
    // TSRECORDER_FRAMERATE codes. The audio sample rate and channel count can't be set, even to
    // ordinary values such as 48000 and 2.
    const Case cases[] = {
        {tsr::sdk::kPropFrameRate, TSRECORDER_FRAMERATE_24P, S_OK},
        {tsr::sdk::kPropFrameRate, TSRECORDER_FRAMERATE_60P, S_OK},
        {tsr::sdk::kPropFrameRate, tsr::sdk::fourcc("e29p"), E_INVALIDARG},
        {tsr::sdk::kPropFrameRate, 25, E_INVALIDARG},
        {tsr::sdk::kPropVideoBitrate, 100000, S_OK},
        {tsr::sdk::kPropVideoBitrate, 40000000, S_OK},
        {tsr::sdk::kPropVideoBitrate, 99999, E_INVALIDARG},
        {tsr::sdk::kPropVideoBitrate, 40000001, E_INVALIDARG},
        {tsr::sdk::kPropVideoBitrate, -5000000, E_INVALIDARG},
        {tsr::sdk::kPropAudioBitrate, 64000, S_OK},
        {tsr::sdk::kPropAudioBitrate, 320000, S_OK},
        {tsr::sdk::kPropAudioBitrate, 192001, E_INVALIDARG},
        {tsr::sdk::kPropEntropy, tsr::sdk::kEntropyCavlc, S_OK},
        {tsr::sdk::kPropEntropy, tsr::sdk::kEntropyCabac, S_OK},
        {tsr::sdk::kPropEntropy, 1, E_INVALIDARG},
        {tsr::sdk::kPropAudioSampleRate, 48000, E_INVALIDARG},
        {tsr::sdk::kPropAudioChannels, 2, E_INVALIDARG},
        {tsr::sdk::fourcc("zzzz"), 1, E_INVALIDARG},
    };
    Simulator &encoder = simulator();
    encoder.addDevice();
    RecordingSink notifications;
    tsr::sdk::IStreamingDiscovery *discovery = listening(encoder, notifications);
    tsr::sdk::IStreamingDeviceInput *input = notifications.input(0);
    tsr::sdk::IStreamingEncodingMode *mode = nullptr;
    // Read before the loop and kept: it goes on showing the starting values while the loop changes
    // the device, and the flag checks further down clone it.
    ASSERT_EQ(input->GetCurrentEncodingMode(&mode), S_OK);

    for (const Case &c : cases) {
        SCOPED_TRACE(sim::fourccText(c.id) + " " + std::to_string(c.value));
        tsr::sdk::IStreamingEncodingMode *current = nullptr;
        // Each case starts from the mode the device has now, so accepted values from earlier cases
        // are carried along and `before` is compared with the right state.
        ASSERT_EQ(input->GetCurrentEncodingMode(&current), S_OK);
        tsr::sdk::IStreamingMutableEncodingMode *copy = nullptr;
        ASSERT_EQ(current->CreateMutableClone(&copy), S_OK);
        current->Release();
        // An id that the current mode has no integer for gets 0 here, without intProperty being
        // asked for something that isn't there.
        const std::int64_t before = encoder.currentMode(0).ints.count(c.id) ? encoder.intProperty(0, c.id) : 0;
        EXPECT_EQ(copy->SetInt(c.id, c.value), c.expected);
        std::int64_t read = -1;
        // A refused set must leave the copy as it was. That can be checked only where the property
        // can be read, so for an id that can't be, the refusal itself is the whole check.
        const HRESULT readResult = copy->GetInt(c.id, &read);
        if (c.expected == S_OK) {
            EXPECT_EQ(read, c.value);
            // The device changes only when the copy is applied.
            EXPECT_EQ(encoder.intProperty(0, c.id), before);
            ASSERT_EQ(input->SetEncodingMode(copy), S_OK);
            EXPECT_EQ(encoder.intProperty(0, c.id), c.value);
        } else if (SUCCEEDED(readResult)) {
            EXPECT_EQ(read, before);
        }
        copy->Release();
    }

    // Booleans: any value of an existing flag, stored as 0 or 1.
    tsr::sdk::IStreamingMutableEncodingMode *copy = nullptr;
    // Cloned from the mode read before the loop, so applying it also takes the integers back to
    // their starting values.
    ASSERT_EQ(mode->CreateMutableClone(&copy), S_OK);
    EXPECT_EQ(copy->SetFlag(tsr::sdk::kPropBFrames, 0), S_OK);
    EXPECT_EQ(copy->SetFlag(tsr::sdk::fourcc("zzzz"), 1), E_INVALIDARG);
    // Still 1: the copy was edited but has not been applied.
    EXPECT_EQ(encoder.flagProperty(0, tsr::sdk::kPropBFrames), 1);
    ASSERT_EQ(input->SetEncodingMode(copy), S_OK);
    EXPECT_EQ(encoder.flagProperty(0, tsr::sdk::kPropBFrames), 0);
    // A current mode is a snapshot and can't be edited.
    auto *snapshot = static_cast<tsr::sdk::IStreamingMutableEncodingMode *>(mode);
    // 1000000 is within what an editable copy accepts, so the refusal is about the object and not
    // the value.
    EXPECT_EQ(snapshot->SetInt(tsr::sdk::kPropVideoBitrate, 1000000), E_UNEXPECTED);
    EXPECT_EQ(input->SetEncodingMode(nullptr), E_POINTER);

    const std::vector<std::string> log = encoder.calls();
    // This call was refused, yet it is in the log: calls are logged whether or not they succeed,
    // with the property id as its four characters.
    EXPECT_NE(std::find(log.begin(), log.end(), "CopySetInt vbrt 40000001"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "CopySetFlag hBfr 0"), log.end());
    // Two accepted cases each for frame rate, video bitrate, audio bitrate and entropy make 8, and
    // the flag copy makes 9. The null apply above is not counted.
    EXPECT_EQ(encoder.applyCalls(0), 9);  // 8 accepted cases and the flag copy

    copy->Release();
    mode->Release();
    input->Release();
    discovery->UninstallDeviceNotifications(&notifications);
    discovery->Release();
}

// The device's current mode is that of the stream it plays, not a mode of
// some other device.
TEST_F(SimEncoder, CurrentModeDescribesTheSampleItPlays) {
    Simulator &encoder = simulator();
    encoder.addDevice();
    const sim::ModeConfig mode = encoder.currentMode(0);
    EXPECT_EQ(mode.name, u"H.264 720p25 1.2 Mbit/s");
    EXPECT_EQ(mode.width, 1280U);
    EXPECT_EQ(mode.height, 720U);
    EXPECT_EQ(encoder.intProperty(0, tsr::sdk::kPropFrameRate), TSRECORDER_FRAMERATE_25P);
    EXPECT_EQ(encoder.intProperty(0, tsr::sdk::kPropVideoBitrate), 1200000);
    EXPECT_EQ(encoder.intProperty(0, tsr::sdk::kPropEntropy), tsr::sdk::kEntropyCabac);
    EXPECT_EQ(encoder.flagProperty(0, tsr::sdk::kPropBFrames), 1);
    EXPECT_EQ(encoder.intProperty(0, tsr::sdk::kPropAudioBitrate), 192000);

    struct Case {
        sim::SampleFormat format;
        const char16_t *name;
    };
    // The name gives the bitrate in Mbit/s with at most one decimal: 12540000 becomes 12.5, 800000
    // becomes 0.8, and 5000000 becomes 5 with no ".0".
    for (const Case &c : {Case{{1920, 1080, 50, 5000000, true, true, 192000, 48000, 2}, u"H.264 1080p50 5 Mbit/s"},
                          Case{{1280, 720, 30, 12540000, true, true, 192000, 48000, 2}, u"H.264 720p30 12.5 Mbit/s"},
                          Case{{640, 360, 25, 800000, true, true, 192000, 48000, 2}, u"H.264 360p25 0.8 Mbit/s"}}) {
        EXPECT_EQ(sim::modeName(c.format), c.name);
    }
}

// A call's result and, as text, what its output holds afterwards:
// "untouched" where it kept what the test put there.
using Outcome = std::pair<HRESULT, std::string>;

// The outcome of a call that writes a value: the value as text, or
// "untouched" where it kept `sentinel`.
template <typename T, typename Call, typename Text>
Outcome reads(T sentinel, Call call, Text text) {
    // The sentinel must be a value that the call can't produce, or a real write would read as
    // "untouched". `text` runs only on a changed value, so a converter that frees what it is
    // given, as for a BSTR, is not handed the sentinel.
    T value = sentinel;
    const HRESULT hr = call(&value);
    return {hr, value == sentinel ? "untouched" : text(value)};
}

// The same for a call that makes an object: "a new object" (released).
template <typename T, typename Call>
Outcome makes(Call call) {
    // Only the address of this variable is used, as a non-null pointer that no created object can
    // have. It is compared and not dereferenced.
    std::int64_t storage = 0;
    return reads(reinterpret_cast<T *>(&storage), call, [](T *made) {
        if (made == nullptr) return std::string("(null)");
        made->Release();
        return std::string("a new object");
    });
}

// Each case a fault and the call it meets: the call answers the fault's
// result with its output untouched (or, for a fault that writes it, written
// as without the fault), as often as the fault's count says or until the
// faults are cleared; then the same call works again.
TEST_F(SimEncoder, FaultsFailTheChosenCallsAndLeaveOutputsAlone) {
    using tsr::sdk::kPropFrameRate;
    using tsr::sdk::kPropVideoBitrate;
    Simulator &encoder = simulator();
    // The mode gets a name of its own so that the expected text does not depend on the stream's
    // format.
    sim::DeviceConfig config;
    config.mode.name = u"Mode";
    encoder.addDevice(config);
    RecordingSink notifications;
    tsr::sdk::IStreamingDiscovery *discovery = listening(encoder, notifications);
    notifications.takeEvents();
    tsr::sdk::IStreamingDeviceInput *input = notifications.input(0);
    tsr::sdk::IStreamingDevice *device = nullptr;
    // The identity pointer is used as the device interface, which works because the simulator
    // answers IUnknown with that interface.
    ASSERT_EQ(input->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&device)), S_OK);
    tsr::sdk::IStreamingEncodingMode *mode = nullptr;
    ASSERT_EQ(input->GetCurrentEncodingMode(&mode), S_OK);
    tsr::sdk::IStreamingMutableEncodingMode *copy = nullptr;
    ASSERT_EQ(mode->CreateMutableClone(&copy), S_OK);
    ASSERT_EQ(copy->SetInt(kPropVideoBitrate, 2000000), S_OK);  // what applying the copy changes
    // Lets CoCreateInstance find the simulator's factory for the last case. Undone after the loop.
    encoder.registerClass();

    const auto number = [](auto value) { return std::to_string(value); };
    const auto readInt = [&](tsr::sdk::FourCC id) {
        return reads<std::int64_t>(
            -7, [&](std::int64_t *value) { return mode->GetInt(id, value); }, number);
    };
    // The text of a BSTR a call wrote, freed.
    const auto bstrText = [](BSTR text) {
        std::string out = text != nullptr ? narrow(text) : "(null)";
        SysFreeString(text);
        return out;
    };
    // Its address stands in for a BSTR that was not written. It is not a real BSTR and must not
    // reach SysFreeString.
    std::int64_t anyValue = 0;
    BSTR const sentinelName = reinterpret_cast<BSTR>(&anyValue);
    const auto rate = [](std::int64_t code) { return std::to_string(code); };

    struct Case {
        const char *what;
        Op op;
        Fault fault;
        // Makes the call once and reports its outcome. It runs once per expected failure and then
        // once more for the success, so a failed run must leave things as the next one expects
        // them.
        std::function<Outcome()> call;
        std::string output;                      // without the fault
        int failures;                            // calls that fail (-1: until cleared, tried twice)
        std::string failedOutput = "untouched";  // with it (unless it writes the output)
    };
    // Three cases change state for good: the setter moves the copy to 50P, apply takes the device
    // to 2000000, and start leaves it capturing. Each tells "untouched" by the value from before,
    // so each can succeed only once. The property reads use `mode`, a snapshot that these changes
    // don't reach.
    const Case cases[] = {
        {"a property the fault is not on", Op::ModeGetInt, Fault::times(2, E_OUTOFMEMORY).onProperty(kPropVideoBitrate),
         [&] { return readInt(kPropFrameRate); }, rate(TSRECORDER_FRAMERATE_25P), 0},
        {"the fault's property, as often as its count", Op::ModeGetInt,
         Fault::times(2, E_OUTOFMEMORY).onProperty(kPropVideoBitrate), [&] { return readInt(kPropVideoBitrate); },
         "1200000", 2},
        {"a fault that writes the output, until cleared", Op::ModeGetFlag, Fault::always(E_FAIL).writingOutput(),
         [&] {
             // A flag reads as 0 or 1, so 7 can only mean that nothing was written.
             return reads<BOOL>(
                 7, [&](BOOL *flag) { return mode->GetFlag(tsr::sdk::kPropBFrames, flag); }, number);
         },
         "1", -1},
        {"the mode's name", Op::ModeName, Fault::once(E_INVALIDARG),
         [&] {
             return reads(
                 sentinelName, [&](BSTR *name) { return mode->GetName(name); }, bstrText);
         },
         "Mode", 1},
        {"an editable copy", Op::ModeCreateCopy, Fault::once(E_OUTOFMEMORY),
         [&] {
             return makes<tsr::sdk::IStreamingMutableEncodingMode>(
                 [&](tsr::sdk::IStreamingMutableEncodingMode **made) { return mode->CreateMutableClone(made); });
         },
         "a new object", 1},
        {"a setter of the copy", Op::CopySetInt, Fault::once(E_FAIL).onProperty(kPropFrameRate),
         [&] {
             // A setter has no output argument, so its effect is read back: 25P still in the copy
             // means the failed call changed nothing.
             const HRESULT hr = copy->SetInt(kPropFrameRate, TSRECORDER_FRAMERATE_50P);
             std::int64_t now = 0;
             EXPECT_EQ(copy->GetInt(kPropFrameRate, &now), S_OK);
             return Outcome{hr, now == TSRECORDER_FRAMERATE_25P ? "untouched" : rate(now)};
         },
         rate(TSRECORDER_FRAMERATE_50P), 1},
        {"apply, whose output is the device's mode", Op::InputApply, Fault::once(E_FAIL),
         [&] {
             // The device's own bitrate serves as the output: 1200000 until the copy's 2000000 is
             // really applied.
             const HRESULT hr = input->SetEncodingMode(copy);
             const std::int64_t bitrate = encoder.intProperty(0, kPropVideoBitrate);
             return Outcome{hr, bitrate == 1200000 ? "untouched" : std::to_string(bitrate)};
         },
         "2000000", 1},
        {"a refused start: no capture, no count, no announcement", Op::InputStart,
         Fault::once(static_cast<HRESULT>(0x80070015)),  // HRESULT_FROM_WIN32(ERROR_NOT_READY)
         [&] {
             const HRESULT hr = input->StartCapture();
             // Waits before looking at the events, so that an announcement wrongly sent for a
             // refused start would be seen rather than missed.
             encoder.waitIdle();
             const std::vector<std::string> events = notifications.takeEvents();
             const bool nothing = !encoder.capturing(0) && encoder.startCalls(0) == 0 && events.empty();
             return Outcome{hr, nothing ? "untouched" : events.empty() ? "capturing" : events.front()};
         },
         "mode Simulated Encoder enco", 1},
        {"the device's query for its input", Op::DeviceQueryInput, Fault::once(E_NOINTERFACE),
         [&] {
             return makes<tsr::sdk::IStreamingDeviceInput>([&](tsr::sdk::IStreamingDeviceInput **made) {
                 return device->QueryInterface(tsr::sdk::IID_IStreamingDeviceInput, reinterpret_cast<void **>(made));
             });
         },
         "a new object", 1},
        {"the device's name", Op::DeviceName, Fault::once(E_FAIL),
         [&] {
             return reads(
                 sentinelName, [&](BSTR *name) { return device->GetDisplayName(name); }, bstrText);
         },
         "Simulated Encoder", 1},
        {"the factory, as CoCreateInstance reaches it", Op::FactoryCreate, Fault::once(REGDB_E_CLASSNOTREG),
         [&] {
             return makes<tsr::sdk::IStreamingDiscovery>([&](tsr::sdk::IStreamingDiscovery **made) {
                 return CoCreateInstance(tsr::sdk::CLSID_StreamingDiscovery, nullptr, CLSCTX_INPROC_SERVER,
                                         tsr::sdk::IID_IStreamingDiscovery, reinterpret_cast<void **>(made));
             });
         },
         "a new object", 1, "(null)"},  // CoCreateInstance clears the pointer, as COM's does
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        encoder.fail(c.op, c.fault);
        // A count of 2 means two failing calls, with the third succeeding below. A fault without a
        // count is tried twice to show that it does not wear out, and 0 goes straight to the
        // success.
        for (int i = 0; i < (c.failures < 0 ? 2 : c.failures); ++i) {
            SCOPED_TRACE("failing call " + std::to_string(i + 1));
            // A fault that writes the output is expected to give its error together with the value
            // a normal call would have given.
            EXPECT_EQ(c.call(), Outcome(c.fault.result, c.fault.writeOutput ? c.output : c.failedOutput));
        }
        // Cleared only for a fault without a count. A counted one has to run out by itself, or the
        // next line fails.
        if (c.failures < 0) encoder.clearFaults();
        EXPECT_EQ(c.call(), Outcome(S_OK, c.output));
        encoder.clearFaults();  // what a fault on another property left
    }

    // Aggregation is refused, without a fault.
    IUnknown *aggregate = nullptr;
    // A non-null outer object is a request for aggregation. The factory must refuse it and hand
    // out no object.
    EXPECT_EQ(encoder.factory()->CreateInstance(reinterpret_cast<IUnknown *>(&notifications), IID_IUnknown,
                                                reinterpret_cast<void **>(&aggregate)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(aggregate, nullptr);

    encoder.unregisterClass();
    // The start case left the device capturing.
    ASSERT_EQ(input->StopCapture(), S_OK);
    copy->Release();
    mode->Release();
    device->Release();
    input->Release();
    discovery->UninstallDeviceNotifications(&notifications);
    discovery->Release();
}

// Each kind of call is made to fail with writingOutput(): it returns the error, does its work all
// the same, and stays out of the success counters.
TEST_F(SimEncoder, AFaultThatWritesTheOutputStillTakesEffectAndIsNotCounted) {
    Simulator &encoder = simulator();
    encoder.addDevice();
    RecordingSink notifications;
    tsr::sdk::IStreamingDiscovery *discovery = listening(encoder, notifications);
    tsr::sdk::IStreamingDeviceInput *input = notifications.input(0);
    tsr::sdk::IStreamingEncodingMode *mode = nullptr;
    ASSERT_EQ(input->GetCurrentEncodingMode(&mode), S_OK);
    tsr::sdk::IStreamingMutableEncodingMode *copy = nullptr;
    ASSERT_EQ(mode->CreateMutableClone(&copy), S_OK);

    // A setter's value is taken unchecked: no encoder takes a negative bitrate.
    EXPECT_NE(copy->SetInt(tsr::sdk::kPropVideoBitrate, -5), S_OK);
    encoder.fail(Op::CopySetInt, Fault::once(E_FAIL).onProperty(tsr::sdk::kPropVideoBitrate).writingOutput());
    EXPECT_EQ(copy->SetInt(tsr::sdk::kPropVideoBitrate, -5), E_FAIL);
    encoder.fail(Op::CopySetFlag, Fault::once(E_INVALIDARG).writingOutput());
    EXPECT_EQ(copy->SetFlag(tsr::sdk::kPropBFrames, 0), E_INVALIDARG);
    encoder.fail(Op::InputApply, Fault::once(E_FAIL).writingOutput());
    // The copy now holds -5 and B-frames off. Both reach the device although the apply reports
    // E_FAIL, and applyCalls stays at 0.
    EXPECT_EQ(input->SetEncodingMode(copy), E_FAIL);
    EXPECT_EQ(encoder.intProperty(0, tsr::sdk::kPropVideoBitrate), -5);
    EXPECT_EQ(encoder.flagProperty(0, tsr::sdk::kPropBFrames), 0);
    EXPECT_EQ(encoder.applyCalls(0), 0);

    encoder.fail(Op::InputStart, Fault::once(E_FAIL).writingOutput());
    EXPECT_EQ(input->StartCapture(), E_FAIL);
    // The host is told that the start failed while the device really captures, and startCalls does
    // not show it.
    EXPECT_TRUE(encoder.capturing(0));
    EXPECT_EQ(encoder.startCalls(0), 0);
    encoder.fail(Op::InputStop, Fault::once(E_FAIL).writingOutput());
    EXPECT_EQ(input->StopCapture(), E_FAIL);
    EXPECT_FALSE(encoder.capturing(0));
    EXPECT_EQ(encoder.stopCalls(0), 0);

    // The current mode is not editable: its setters answer the fault's result, or E_UNEXPECTED.
    tsr::sdk::IStreamingMutableEncodingMode *current = nullptr;
    // The current mode's object also has the setters, so its identity pointer can be used to call
    // them and show that they refuse.
    ASSERT_EQ(mode->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&current)), S_OK);
    EXPECT_EQ(current->SetInt(tsr::sdk::kPropVideoBitrate, 2000000), E_UNEXPECTED);
    encoder.fail(Op::CopySetInt, Fault::once(E_OUTOFMEMORY).writingOutput());
    EXPECT_EQ(current->SetInt(tsr::sdk::kPropVideoBitrate, 2000000), E_OUTOFMEMORY);
    // Still the -5 applied earlier: the setter on the snapshot changed nothing on the device,
    // fault or no fault.
    EXPECT_EQ(encoder.intProperty(0, tsr::sdk::kPropVideoBitrate), -5);
    current->Release();

    copy->Release();
    mode->Release();
    input->Release();
    discovery->UninstallDeviceNotifications(&notifications);
    discovery->Release();
}

// Sends three interleaved numbered streams, one per delivery thread, and checks the order within
// each. The order between threads is not promised and not checked.
TEST_F(SimEncoder, PacketsKeepTheirOrderWithinEachDeliveryThread) {
    constexpr int kThreads = 3;
    // More than 256, so that the number needs both of its bytes: the last packet of thread 2 is
    // {2, 1, 43}, and 1 << 8 | 43 is 299.
    constexpr int kPerThread = 300;
    sim::Options options;
    options.deliveryThreads = kThreads;
    Simulator &encoder = simulator(options);
    encoder.addDevice();
    RecordingSink notifications;
    PacketSink packets;
    tsr::sdk::IStreamingDiscovery *discovery = listening(encoder, notifications);
    tsr::sdk::IStreamingDeviceInput *input = notifications.input(0);

    // Without a sink nothing is delivered.
    encoder.sendPacket(0, packet({9}));
    encoder.waitIdle();
    EXPECT_EQ(encoder.droppedPackets(0), 1);
    ASSERT_EQ(input->SetCallback(&packets), S_OK);

    for (int i = 0; i < kPerThread; ++i) {
        for (int t = 0; t < kThreads; ++t) {
            encoder.sendPacket(
                0,
                packet({static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}),
                t);
        }
    }
    encoder.waitIdle();
    ASSERT_EQ(packets.count(), static_cast<std::size_t>(kThreads * kPerThread));
    std::map<int, std::vector<int>> sequences;
    std::map<int, std::set<std::thread::id>> threadsOf;
    // Read without the lock, which is fine only because waitIdle() has returned and nothing more
    // was sent.
    for (const auto &r : packets.received) {
        ASSERT_EQ(r.bytes.size(), 3u);
        sequences[r.bytes[0]].push_back(r.bytes[1] << 8 | r.bytes[2]);
        threadsOf[r.bytes[0]].insert(r.thread);
    }
    std::set<std::thread::id> all;
    for (int t = 0; t < kThreads; ++t) {
        std::vector<int> expected(kPerThread);
        for (int i = 0; i < kPerThread; ++i) expected[static_cast<std::size_t>(i)] = i;
        EXPECT_EQ(sequences[t], expected) << "delivery thread " << t;
        // One thread id per stream here and three different ids in total below show that each
        // delivery index has a thread of its own. None of them is the test's.
        EXPECT_EQ(threadsOf[t].size(), 1u);
        all.insert(threadsOf[t].begin(), threadsOf[t].end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(all.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(encoder.liveObjects(), 2);  // every packet freed: the device and the discovery remain

    // Sizes as reported, a null payload, a failing byte read.
    packets.received.clear();
    // The lists are emptied together so that indexes 0, 1 and 2 mean the next three packets in
    // each of them.
    packets.sizes.clear();
    packets.results.clear();
    packets.pointers.clear();
    // Reports -1 bytes while it holds four: the sink must see the size as reported. The next
    // packet does the reverse, with a size of 2 and a null pointer.
    sim::Packet liar = packet({1, 2, 3, 4});
    liar.reportedSize = -1;
    sim::Packet empty = packet({5, 6});
    empty.nullPayload = true;
    encoder.sendPackets(0, {liar, empty});
    // The first two packets must be through before the fault is set, or one of them would use it
    // up instead of the third.
    encoder.waitIdle();
    encoder.fail(Op::PacketBytes, Fault::once(E_FAIL));
    encoder.sendPacket(0, packet({7}));
    encoder.waitIdle();
    EXPECT_EQ(packets.sizes, (std::vector<LONG>{-1, 2, 1}));
    EXPECT_EQ(packets.results, (std::vector<HRESULT>{S_OK, S_OK, E_FAIL}));
    EXPECT_EQ(packets.pointers[1], nullptr);
    EXPECT_EQ(packets.pointers[2], &packets.sentinel);

    // Input events reach the sink's slots 6, 7 and 8.
    encoder.inputEvent(0, sim::InputEvent::ScanningChanged);
    encoder.inputEvent(0, sim::InputEvent::ConnectorChanged);
    encoder.inputEvent(0, sim::InputEvent::VideoInputModeChanged);
    encoder.waitIdle();
    EXPECT_EQ(packets.events, (std::vector<std::string>{"scanning", "connector", "video mode"}));

    ASSERT_EQ(input->SetCallback(nullptr), S_OK);
    // Back to the test's own reference: passing null made the device let go of the sink.
    EXPECT_EQ(packets.refs, 1u);
    input->Release();
    discovery->UninstallDeviceNotifications(&notifications);
    discovery->Release();
}

// Numbered one-byte packets, as fast as they are asked for.
class CountingSource final : public sim::PacketSource {
public:
    sim::Packet next(double &dueSeconds) override {
        // Due times are one millisecond apart. The number goes out as high and low byte, so it
        // repeats after 65535. Elements of a braced list are evaluated left to right, so n_ >> 8
        // is read before n_++ changes it.
        dueSeconds = n_ * 0.001;
        return packet({static_cast<std::uint8_t>(n_ >> 8), static_cast<std::uint8_t>(n_++)});
    }

private:
    int n_ = 0;
};

TEST_F(SimEncoder, StreamFlowsOnlyWhileCapturingAndContinuesAfterARestart) {
    Simulator &encoder = simulator();
    encoder.addDevice();
    RecordingSink notifications;
    PacketSink packets;
    tsr::sdk::IStreamingDiscovery *discovery = listening(encoder, notifications);
    tsr::sdk::IStreamingDeviceInput *input = notifications.input(0);
    ASSERT_EQ(input->SetCallback(&packets), S_OK);
    // One source serves both captures, so its numbering runs on and shows whether packets got lost
    // over the stop and restart.
    encoder.setPacketSource(0, std::make_shared<CountingSource>(), false);

    for (int capture = 0; capture < 2; ++capture) {
        const std::size_t before = packets.count();
        ASSERT_EQ(input->StartCapture(), S_OK);
        packets.waitFor(before + 50);
        ASSERT_EQ(input->StopCapture(), S_OK);
        // Stop returns only once the stream is quiet.
        const std::size_t atStop = packets.count();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(packets.count(), atStop);
    }
    std::lock_guard<std::mutex> lock(packets.mutex_);
    for (std::size_t i = 0; i < packets.received.size(); ++i) {
        const auto &bytes = packets.received[i].bytes;
        ASSERT_EQ(bytes.size(), 2u);
        EXPECT_EQ(static_cast<std::size_t>(bytes[0] << 8 | bytes[1]), i) << "no packet lost or repeated";
    }
    input->SetCallback(nullptr);
    input->Release();
    discovery->UninstallDeviceNotifications(&notifications);
    discovery->Release();
}

// The numbered packets a sink received, in order, as CountingSource numbers them.
std::vector<int> numbers(PacketSink &packets) {
    // Copies under the lock, so it may be called while packets still arrive. A packet of fewer
    // than two bytes throws from at().
    std::lock_guard<std::mutex> lock(packets.mutex_);
    std::vector<int> out;
    for (const auto &r : packets.received) out.push_back(r.bytes.at(0) << 8 | r.bytes.at(1));
    return out;
}

// 0, 1, ... n-1 as CountingSource numbers them (in two bytes).
std::vector<int> upTo(int n) {
    std::vector<int> out(static_cast<std::size_t>(n));
    // Wraps as the two bytes do: element 65536 is 0 again.
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = i & 0xFFFF;
    return out;
}

// Replugs a capturing device and checks three things: the unit is a new COM object under the old
// number and name, the old object is dead but still answers, and the packet numbering carries on
// across the two.
TEST_F(SimEncoder, AReplugIsANewObjectOfTheSameNameWhoseStreamGoesOn) {
    Simulator &encoder = simulator();
    encoder.addDevice(named(u"Cam"));
    encoder.addDevice(named(u"Cam"));  // a twin, to show the replug leaves it alone
    RecordingSink notifications;
    PacketSink before, after;
    tsr::sdk::IStreamingDiscovery *discovery = listening(encoder, notifications);
    EXPECT_EQ(notifications.takeEvents(), (std::vector<std::string>{"arrived Cam", "arrived Cam"}));
    encoder.setPacketSource(0, std::make_shared<CountingSource>(), false);
    tsr::sdk::IStreamingDeviceInput *old = notifications.input(0);
    ASSERT_EQ(old->SetCallback(&before), S_OK);
    ASSERT_EQ(old->StartCapture(), S_OK);
    before.waitFor(30);
    // Drains and discards the start's mode event, so that the list compared after the replug
    // begins with the removal.
    encoder.waitIdle();
    notifications.takeEvents();

    // A unit still present is unplugged first.
    encoder.replugDevice(0);
    encoder.waitIdle();
    EXPECT_EQ(notifications.takeEvents(), (std::vector<std::string>{"removed Cam", "arrived Cam"}));
    // The third arrival this sink heard of, although the simulator still calls the device number
    // 0. Arrivals 0 and 1 are the old unit and the twin.
    tsr::sdk::IStreamingDeviceInput *fresh = notifications.input(2);
    IUnknown *oldIdentity = nullptr, *freshIdentity = nullptr, *twinIdentity = nullptr;
    tsr::sdk::IStreamingDeviceInput *twin = notifications.input(1);
    // Under COM's rules only the IUnknown pointers tell whether two interfaces belong to the same
    // object, so those are compared and not the inputs.
    ASSERT_EQ(old->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&oldIdentity)), S_OK);
    ASSERT_EQ(fresh->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&freshIdentity)), S_OK);
    ASSERT_EQ(twin->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&twinIdentity)), S_OK);
    EXPECT_NE(oldIdentity, freshIdentity) << "a replug is a new COM object";
    EXPECT_NE(twinIdentity, freshIdentity);
    EXPECT_EQ(nameOf(reinterpret_cast<tsr::sdk::IStreamingDevice *>(freshIdentity)), "Cam");
    oldIdentity->Release();
    freshIdentity->Release();
    twinIdentity->Release();
    twin->Release();

    // The old object is gone for good; the number now means the new one.
    EXPECT_EQ(old->StartCapture(), sim::kDeviceGone);
    EXPECT_FALSE(encoder.capturing(0));
    EXPECT_FALSE(encoder.hasInputSink(0));
    // The counters and the sink belong to the unit, not to the number: the new one starts with no
    // sink, not capturing and with no starts counted.
    EXPECT_EQ(encoder.startCalls(0), 0);
    const std::size_t beforeCount = before.count();
    ASSERT_EQ(fresh->SetCallback(&after), S_OK);
    ASSERT_EQ(fresh->StartCapture(), S_OK);
    after.waitFor(30);
    ASSERT_EQ(fresh->StopCapture(), S_OK);
    EXPECT_EQ(encoder.startCalls(0), 1);
    EXPECT_EQ(before.count(), beforeCount) << "nothing more reached the old object's sink";
    // One stream across both objects: the new one goes on after where the
    // old one broke off (what was in flight at the unplug is lost).
    const std::vector<int> first = numbers(before);
    const std::vector<int> later = numbers(after);
    EXPECT_EQ(first, upTo(static_cast<int>(first.size())));
    ASSERT_FALSE(later.empty());
    // How many numbers are missing between the two sinks: a last 29 and a first 31 give 1. The
    // mask makes it work over the wrap as well: 65535 followed by 0 gives 0.
    const int skipped = (later.front() - first.back() - 1) & 0xFFFF;
    EXPECT_LE(skipped, 1);
    for (std::size_t i = 1; i < later.size(); ++i) ASSERT_EQ(later[i], (later[i - 1] + 1) & 0xFFFF);

    // The old object stays valid while held; both count as live until let go.
    EXPECT_EQ(encoder.liveObjects(), 4);  // the two units, the old object, the discovery
    // The old object still refers to `before`, so its sink is taken off by hand. It is not freed
    // by the Release below, because `notifications` holds it from its arrival until
    // releaseDevices().
    old->SetCallback(nullptr);
    old->Release();
    fresh->SetCallback(nullptr);
    fresh->Release();
    discovery->UninstallDeviceNotifications(&notifications);
    encoder.waitIdle();  // the stop's mode notifications hold the device
    notifications.releaseDevices();
    EXPECT_EQ(encoder.liveObjects(), 3);
    discovery->Release();
    EXPECT_FALSE(encoder.inUse());
    // Only numbers 0 and 1 exist here; the replug did not add one.
    EXPECT_THROW(encoder.replugDevice(5), std::out_of_range);
}

// Waits until `packets` has held still for a while (what was in flight
// when a stall began has arrived), and returns the count.
std::size_t settled(PacketSink &packets) {
    std::size_t count = packets.count();
    for (;;) {
        // Two equal counts 50 ms apart count as quiet. The loop has no limit of its own, so call
        // this only when the source is stalled or stopped: a steady stream would keep it going.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = packets.count();
        if (now == count) return count;
        count = now;
    }
}

TEST_F(SimEncoder, AStalledDeviceSendsNothingAndStaysThenGoesOn) {
    Simulator &encoder = simulator();
    encoder.addDevice();
    RecordingSink notifications;
    PacketSink packets;
    tsr::sdk::IStreamingDiscovery *discovery = listening(encoder, notifications);
    // Drops the arrival, so that what remains at the end should be mode changes only.
    notifications.takeEvents();
    tsr::sdk::IStreamingDeviceInput *input = notifications.input(0);
    ASSERT_EQ(input->SetCallback(&packets), S_OK);
    encoder.setPacketSource(0, std::make_shared<CountingSource>(), false);
    ASSERT_EQ(input->StartCapture(), S_OK);
    packets.waitFor(20);

    struct Case {
        const char *what;
        bool endedByStop;
        bool restart;      // the host stops and starts the capture during the stall
        bool silentAfter;  // and then still hears nothing for a while
    };
    const Case cases[] = {
        {"a stall that runs its time", false, false, true},
        {"a stall that a restart does not end", false, true, true},
        {"a stall that a restart ends", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One second is long enough for the checks inside it: settling takes at least 50 ms and
        // the silence check another 200 ms, both of which must be over before the stream resumes.
        encoder.stallDevice(0, 1.0, c.endedByStop);
        std::size_t atStall = settled(packets);
        if (c.restart) {
            // The stop delivers what the stream held: the tail of the capture.
            ASSERT_EQ(input->StopCapture(), S_OK);
            ASSERT_EQ(input->StartCapture(), S_OK);
            // Counted anew because the stop may have delivered packets after `atStall` was first
            // taken.
            atStall = packets.count();
        }
        if (c.silentAfter) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(packets.count(), atStall) << "the stalled device delivered";
        }
        // A stall is silence only: the device still counts as capturing and reports no change.
        EXPECT_TRUE(encoder.capturing(0));
        packets.waitFor(atStall + 20);  // then it goes on (the ctest time limit ends a stall that never does)
    }
    ASSERT_EQ(input->StopCapture(), S_OK);
    // It never left, and nothing was lost or repeated.
    for (const std::string &event : notifications.takeEvents()) EXPECT_EQ(event.rfind("mode ", 0), 0u) << event;
    // One unbroken run from 0 over three stalls and two restarts: packets are held back during a
    // stall, not dropped or sent twice.
    const std::vector<int> got = numbers(packets);
    EXPECT_EQ(got, upTo(static_cast<int>(got.size())));
    EXPECT_THROW(encoder.stallDevice(0, -1), std::invalid_argument);

    input->SetCallback(nullptr);
    input->Release();
    discovery->UninstallDeviceNotifications(&notifications);
    discovery->Release();
}

TEST_F(SimEncoder, TheCallLogKeepsTheLatestCallsUpToItsLimit) {
    sim::Options options;
    options.callLogLimit = 3;
    Simulator &encoder = simulator(options);
    encoder.addDevice();
    RecordingSink notifications;
    tsr::sdk::IStreamingDiscovery *discovery = listening(encoder, notifications);
    tsr::sdk::IStreamingDeviceInput *input = notifications.input(0);
    tsr::sdk::FourCC video = 0;
    // These five calls and the earlier ones exceed the limit of 3 and are pushed out by the three
    // that follow. The mode's Release also comes before the log is read but is not in it, so
    // releases are not logged.
    for (int i = 0; i < 5; ++i) input->GetCurrentVideoInputMode(&video);
    input->SetCallback(nullptr);
    tsr::sdk::IStreamingEncodingMode *mode = nullptr;
    ASSERT_EQ(input->GetCurrentEncodingMode(&mode), S_OK);
    EXPECT_EQ(mode->GetDestWidth(), 1280u);
    mode->Release();
    EXPECT_EQ(encoder.calls(), (std::vector<std::string>{"InputSetCallback", "InputEncodingMode", "ModeDestWidth"}));
    encoder.clearCalls();
    EXPECT_TRUE(encoder.calls().empty());
    input->Release();
    discovery->UninstallDeviceNotifications(&notifications);
    discovery->Release();
}

}  // namespace
