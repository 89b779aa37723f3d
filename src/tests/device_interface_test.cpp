// The device interface: contexts and their ids, events and the list, handles
// with their own callbacks and user pointers, the rule between the two
// interfaces, and every bad input and call from inside a callback.
#include "device_host.h"

#include "input_stub.h"
#include "lifecycle.h"

#include <thread>

namespace tsrtest {
namespace {

// The cases create their context themselves, mostly before they add devices, so that each arrival
// reaches the host as an event. A case that destroys the context sets the context member to null,
// because the handle is invalid from then on.
class DeviceInterfaceTest : public DeviceHostTest {};

// The literal does not fit a signed 32-bit HRESULT as a positive value, hence the cast.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005);

TEST_F(DeviceInterfaceTest, EachArrivalIsListedWithAnIdAndTwinsAreNumberedInArrivalOrder) {
    createContext();
    const int a = encoder.addDevice(named(u"Twin"));
    // One character each of two, three and four UTF-8 bytes. The last lies above U+FFFF, so in the
    // UTF-16 name it is a surrogate pair, which must become one four-byte sequence and not two of
    // three bytes.
    const int b = encoder.addDevice(named(u"Caf\u00e9 \u2603 \U0001F3A5"));
    const int c = encoder.addDevice(named(u"Twin"));
    const auto ids = waitForDevices(3);
    ASSERT_EQ(ids.size(), 3u);
    // Ids rise strictly with arrival, so the list's order is the arrival order and twins can be
    // told apart by id alone.
    EXPECT_LT(ids[0], ids[1]);
    EXPECT_LT(ids[1], ids[2]);
    EXPECT_EQ(host.arrivals(), ids) << "one event per arrival, in order, with the context's user pointer";

    struct Expected {
        const char *name;
        std::int32_t ordinal, count;
    };
    // The ordinal counts the devices of the same name up to and including this one, and the count
    // is how many share it. The differently named device between the twins does not disturb their
    // numbers: 1 of 2, 1 of 1, 2 of 2.
    const Expected expected[] = {{"Twin", 1, 2}, {"Caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x8e\xa5", 1, 1}, {"Twin", 2, 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TsrDeviceInfo info = infoOf(ids[i]);
        EXPECT_EQ(info.size, sizeof(TsrDeviceInfo));
        EXPECT_EQ(info.id, ids[i]);
        EXPECT_STREQ(info.name, expected[i].name) << "UTF-8, no code page";
        EXPECT_EQ(info.nameOrdinal, expected[i].ordinal);
        EXPECT_EQ(info.nameCount, expected[i].count);
        EXPECT_EQ(info.mode, TSR_MODE_UNKNOWN);
        EXPECT_EQ(info.flags, 0u);
    }

    // The first twin leaves: the second is #1 of 1 now, and the removal names
    // the first by its id although both share the name.
    encoder.removeDevice(a);
    // The removal comes as an event, so the test waits for it before it reads the list; the
    // remaining twin's numbers are worked out anew from who is still there.
    ASSERT_TRUE(host.waitFor([&] { return host.removals().size() == 1; }));
    EXPECT_EQ(host.removals(), std::vector<TsrDeviceId>{ids[0]});
    EXPECT_EQ(listed(), (std::vector<TsrDeviceId>{ids[1], ids[2]}));
    EXPECT_EQ(infoOf(ids[2]).nameOrdinal, 1);
    EXPECT_EQ(infoOf(ids[2]).nameCount, 1);
    TsrDeviceInfo gone{};
    // The caller must fill in the size before the call; a size that is too small is refused with
    // E_INVALIDARG before anything else could be learned from the result.
    gone.size = sizeof gone;
    EXPECT_EQ(tsrGetDeviceInfo(context, ids[0], &gone), TSRECORDER_E_UNKNOWN_DEVICE);

    // A mode change names its device; b's record keeps it.
    encoder.changeMode(b, tsr::sdk::kDeviceEncoding);
    ASSERT_TRUE(host.waitFor([&] { return !host.modes().empty(); }));
    EXPECT_EQ(host.modes(), (std::vector<std::pair<TsrDeviceId, std::int32_t>>{{ids[1], TSR_MODE_ENCODING}}));
    EXPECT_EQ(infoOf(ids[1]).mode, TSR_MODE_ENCODING);

    // The same unit plugged in again is a new object: a new id, never an old one.
    const int again = encoder.addDevice(named(u"Twin"));
    const auto now = waitForDevices(3);
    ASSERT_EQ(now.size(), 3u);
    // Ids are not reused, although ids[0] is free by now. The newcomer is twin 2, because the twin
    // that arrived third became number 1 when the first one left.
    EXPECT_GT(now[2], ids[2]);
    EXPECT_EQ(infoOf(now[2]).nameOrdinal, 2);
    (void)c;
    (void)again;
}

TEST_F(DeviceInterfaceTest, ADeviceWithoutStreamingInputIsNeitherListedNorAnnouncedNorRemoved) {
    createContext();
    sim::DeviceConfig plain = named(u"Plain");
    plain.streamingInput = false;
    const int p = encoder.addDevice(plain);
    // Added after the plain device, so that once this one is listed there is a point at which the
    // plain one would have been expected too.
    encoder.addDevice(named(u"Real"));
    ASSERT_EQ(waitForDevices(1).size(), 1u);
    encoder.removeDevice(p);
    // That no event came cannot be waited for as an event; the simulation is run until idle
    // instead, and then the lists are compared.
    encoder.waitIdle();
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_TRUE(host.removals().empty());
    EXPECT_EQ(host.arrivals().size(), 1u);
}

TEST_F(DeviceInterfaceTest, TwoHandlesRecordTwoDevicesAtOnceEachToItsOwnUserPointer) {
    createContext();
    const int d0 = encoder.addDevice(named(u"Twin"));
    const int d1 = encoder.addDevice(named(u"Twin"));
    const auto ids = waitForDevices(2);
    ASSERT_EQ(ids.size(), 2u);
    // Each handle gets its own Recording as user pointer, and the two devices send different
    // sizes, so a batch delivered to the wrong handle would show in the comparisons below.
    Recording first, second;
    TsrDevice *h0 = open(ids[0], first);
    TsrDevice *h1 = open(ids[1], second);
    EXPECT_EQ(infoOf(ids[0]).flags, static_cast<std::uint32_t>(TSR_DEVICE_OPEN));
    ASSERT_EQ(tsrStartCapture(h0), S_OK);
    ASSERT_EQ(tsrStartCapture(h1), S_OK);
    // S_FALSE is a success code in COM: a repeated start or stop changes nothing and is no error,
    // but the caller can tell it from the call that did the work.
    EXPECT_EQ(tsrStartCapture(h1), S_FALSE) << "running already";
    const auto sent0 = sendPayloads(d0, {131000, 5000, 188}, 1);
    const auto sent1 = sendPayloads(d1, {188, 188, 70000, 70000}, 100);
    ASSERT_EQ(tsrStopCapture(h0), S_OK);
    ASSERT_EQ(tsrStopCapture(h1), S_OK);
    EXPECT_EQ(tsrStopCapture(h1), S_FALSE) << "stopped already";
    EXPECT_EQ(first.received(), sent0);
    EXPECT_EQ(second.received(), sent1);
    // The 131000 bytes leave as a batch of their own; the next two payloads gather to 5000 + 188 =
    // 5188 bytes and are delivered by the time the stop returns.
    EXPECT_EQ(first.sizes(), (std::vector<std::int32_t>{131000, 5188})) << "batched as the flat path batches";
    EXPECT_EQ(tsrCloseDevice(h0), S_OK);
    EXPECT_EQ(tsrCloseDevice(h1), S_OK);
    EXPECT_EQ(infoOf(ids[0]).flags, 0u);
    EXPECT_FALSE(encoder.hasInputSink(d0)) << "the close removes the handle's sink";
}

TEST_F(DeviceInterfaceTest, ADeviceIsOpenOnceAndTheFlatExportsTakeOnlyADeviceNoHandleHas) {
    createContext();
    encoder.addDevice(named(u"First"));
    const auto ids = waitForDevices(1);
    Recording recording;
    TsrDevice *handle = open(ids[0], recording);
    // Starts as a non-null value, so the check below proves that a failed open writes null and
    // does not merely leave the variable alone.
    auto *again = reinterpret_cast<TsrDevice *>(1);
    EXPECT_EQ(tsrOpenDevice(context, ids[0], &again), TSRECORDER_E_BUSY);
    EXPECT_EQ(again, nullptr);

    // A second context sees the same device under an id of its own; open
    // through one handle, it is busy for every context.
    DeviceHost other;
    TsrContext *second = nullptr;
    ASSERT_EQ(tsrCreateContext(DeviceHost::onEvent, &other, &second), S_OK);
    ASSERT_TRUE(other.waitFor([&] { return other.arrivals().size() == 1; }));
    const TsrDeviceId otherId = other.arrivals()[0];
    // Ids are distinct across contexts too: the only device of the second context does not get the
    // number it has in the first, so an id cannot be mistaken for another context's.
    EXPECT_NE(otherId, ids[0]);
    TsrDevice *fromSecond = nullptr;
    EXPECT_EQ(tsrOpenDevice(second, otherId, &fromSecond), TSRECORDER_E_BUSY);

    // The flat exports pass over the open device and take the next one.
    ASSERT_EQ(initRecorders(), 1);
    // Gives the flat exports the chance to take the open device before the test claims that they
    // did not.
    encoder.waitIdle();
    EXPECT_TRUE(events().discovered.empty()) << "the device open through a handle is not attached";
    encoder.addDevice(named(u"Second"));
    encoder.waitIdle();
    ASSERT_TRUE(events().waitFor([] { return !events().discovered.empty(); }));
    EXPECT_EQ(events().discovered, std::vector<std::string>{"Second"});
    const auto both = waitForDevices(2);
    ASSERT_EQ(both.size(), 2u);
    // The flags tell who holds a device: ATTACHED for the flat exports, OPEN for a handle. Either
    // one makes an open fail as busy.
    EXPECT_EQ(infoOf(both[1]).flags, static_cast<std::uint32_t>(TSR_DEVICE_ATTACHED));
    TsrDevice *attached = nullptr;
    EXPECT_EQ(tsrOpenDevice(context, both[1], &attached), TSRECORDER_E_BUSY) << "attached by the flat exports";

    // Closed, the first is free again for any context.
    ASSERT_EQ(tsrCloseDevice(handle), S_OK);
    // The same id that was busy above opens now: the refused attempt left no trace in the second
    // context.
    ASSERT_EQ(tsrOpenDevice(second, otherId, &fromSecond), S_OK);
    EXPECT_EQ(tsrCloseDevice(fromSecond), S_OK);
    // The second context sends its events to the local object named other, so it has to be
    // destroyed before that object goes out of scope.
    EXPECT_EQ(tsrDestroyContext(second), S_OK);
}

TEST_F(DeviceInterfaceTest, AHandleWhoseDeviceLeftStaysValidUntilClosed) {
    createContext();
    const int d = encoder.addDevice(named(u"Leaving"));
    const auto ids = waitForDevices(1);
    Recording recording;
    TsrDevice *handle = open(ids[0], recording);
    ASSERT_EQ(tsrStartCapture(handle), S_OK);
    const auto sent = sendPayloads(d, {1000, 2000}, 7);
    encoder.removeDevice(d, sim::kDeviceGone);
    // The removal event is awaited first; only after it do the list, the flags and the DEVICE_GONE
    // results below have to hold.
    ASSERT_TRUE(host.waitFor([&] { return host.removals().size() == 1; }));
    EXPECT_TRUE(listed().empty());
    const TsrDeviceInfo info = infoOf(ids[0]);
    // The device has left the list, but its record stays readable by id while a handle is open.
    // OPEN and GONE are set together, and name and ordinal keep their values.
    EXPECT_EQ(info.flags, static_cast<std::uint32_t>(TSR_DEVICE_OPEN | TSR_DEVICE_GONE));
    EXPECT_STREQ(info.name, "Leaving");
    EXPECT_EQ(info.nameOrdinal, 1);

    // S_OK and not S_FALSE: for the caller this is still the first stop of a capture it started,
    // even though the device has already left.
    EXPECT_EQ(tsrStopCapture(handle), S_OK) << "the capture ended with the device";
    EXPECT_EQ(recording.received(), sent) << "what came before the removal is delivered";
    EXPECT_EQ(tsrStartCapture(handle), TSRECORDER_E_DEVICE_GONE);
    EncodingSetting setting{};
    EXPECT_EQ(tsrGetEncodingSetting(handle, &setting), TSRECORDER_E_DEVICE_GONE);
    EXPECT_EQ(tsrSetEncodingSetting(handle, &setting), TSRECORDER_E_DEVICE_GONE);
    EXPECT_EQ(tsrPrintInfo(handle, nullptr, nullptr), TSRECORDER_E_DEVICE_GONE);
    // The latency bound belongs to the handle and needs no device, so unlike the calls above it
    // still succeeds.
    EXPECT_EQ(tsrSetBatchLatency(handle, 5), S_OK);
    EXPECT_EQ(tsrCloseDevice(handle), S_OK);
    TsrDeviceInfo after{};
    after.size = sizeof after;
    // The record goes only when both conditions are met: the device has left and its handle is
    // closed. From then on the id is as unknown as one that was never given out.
    EXPECT_EQ(tsrGetDeviceInfo(context, ids[0], &after), TSRECORDER_E_UNKNOWN_DEVICE) << "gone and closed";
}

// A replugged unit is a new object: its removal ends the old id, it arrives
// under a new one, and the old handle never records the new object.
TEST_F(DeviceInterfaceTest, AReplugIsANewIdAndTheOldHandleStaysWithTheObjectThatLeft) {
    createContext();
    const int d = encoder.addDevice(named(u"Replugged"));
    const auto ids = waitForDevices(1);
    Recording old;
    TsrDevice *oldHandle = open(ids[0], old);
    encoder.replugDevice(d);
    // Both events are awaited, because a replug is a removal followed by an arrival; arrivals()[1]
    // below needs the second arrival to be there.
    ASSERT_TRUE(host.waitFor([&] { return host.removals().size() == 1 && host.arrivals().size() == 2; }));
    EXPECT_EQ(host.removals(), std::vector<TsrDeviceId>{ids[0]});
    const TsrDeviceId fresh = host.arrivals()[1];
    EXPECT_GT(fresh, ids[0]);
    EXPECT_EQ(listed(), std::vector<TsrDeviceId>{fresh});
    EXPECT_EQ(tsrStartCapture(oldHandle), TSRECORDER_E_DEVICE_GONE);
    Recording renewed;
    TsrDevice *newHandle = open(fresh, renewed);
    ASSERT_EQ(tsrStartCapture(newHandle), S_OK);
    // The simulation's number d still names the unit after the replug, while the library sees a
    // new object. The bytes therefore belong to the new handle alone.
    const auto sent = sendPayloads(d, {700, 800}, 11);
    // Closed without a stop: the close ends the capture and delivers what is still gathered, so
    // the comparison right after it sees all 1500 bytes.
    EXPECT_EQ(tsrCloseDevice(newHandle), S_OK);
    EXPECT_EQ(renewed.received(), sent);
    EXPECT_TRUE(old.received().empty()) << "the old handle got nothing of the new object";
    EXPECT_EQ(tsrCloseDevice(oldHandle), S_OK);
}

#ifndef _WIN32
// An SDK whose devices do not answer IUnknown, so that only the pointers it
// passes can match: the fallback the header describes.
struct PointerOnlyInput final : tsrbench::InputStub {
    // Refuses IUnknown as well, so the input cannot be used to establish identity either.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants, because the object is a member of a discovery object on the test's
    // stack; no release may free it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetCallback(tsr::sdk::IStreamingH264InputCallback *) override { return S_OK; }
};

// Offers its input interface and nothing else. COM compares objects by the pointer that
// QueryInterface returns for IUnknown; as that query fails here, only the raw pointer passed to
// the sink is left to compare.
struct PointerOnlyDevice final : tsr::sdk::IStreamingDevice {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        *object = IsEqualGUID(riid, tsr::sdk::IID_IStreamingDeviceInput) ? &input : nullptr;
        return *object != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    // All three devices give the same name, so a match by name could pick the wrong one. By COM
    // custom the caller frees the returned string.
    HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR *name) override {
        *name = SysAllocString(u"Twin");
        return S_OK;
    }
    PointerOnlyInput input;
};

// Plays both the class factory and the discovery object it creates, so one local object can be
// registered as the class. Both bases derive from IUnknown, which is why the methods below cast to
// IStreamingDiscovery explicitly: the cast picks the right base address and avoids the ambiguity.
struct PointerOnlyDiscovery final : tsr::sdk::IStreamingDiscovery, IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
        *object = static_cast<tsr::sdk::IStreamingDiscovery *>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Hands out the object itself at each call, whatever interface is asked for; nothing is
    // allocated, so nothing has to be freed.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *, REFIID, void **object) override {
        *object = static_cast<tsr::sdk::IStreamingDiscovery *>(this);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    // Keeps the sink so that the test can send removals by hand, and announces both twins before
    // it returns, on the thread that installs. The library must therefore cope with arrivals that
    // come during the install.
    HRESULT STDMETHODCALLTYPE InstallDeviceNotifications(tsr::sdk::IStreamingDeviceNotificationCallback *s) override {
        sink = s;
        s->StreamingDeviceArrived(&first);
        return s->StreamingDeviceArrived(&second);
    }
    HRESULT STDMETHODCALLTYPE UninstallDeviceNotifications(tsr::sdk::IStreamingDeviceNotificationCallback *) override {
        sink = nullptr;
        return S_OK;
    }
    // Valid from the install until the uninstall sets it to null; the test calls through it only
    // in between.
    tsr::sdk::IStreamingDeviceNotificationCallback *sink = nullptr;
    // The stranger is never passed to StreamingDeviceArrived, so a removal that names it matches
    // no known pointer.
    PointerOnlyDevice first, second, stranger;
};

TEST_F(DeviceInterfaceTest, WithoutIdentityTheSdksPointerMatchesAndAnUnknownRemovalEndsNoDevice) {
    encoder.unregisterClass();
    PointerOnlyDiscovery sdk;
    // The registration holds the address of a local object, so it has to be withdrawn before this
    // test returns; the simulated class takes its place again at the end.
    tsr::test_hooks::registerClass(tsr::sdk::CLSID_StreamingDiscovery, &sdk);
    createContext();
    const auto ids = waitForDevices(2);
    ASSERT_EQ(ids.size(), 2u);
    // A removal of an object the SDK never announced, of the twins' name.
    sdk.sink->StreamingDeviceRemoved(&sdk.stranger);
    // Id 0 stands for no device in an event. The direct call returns with the event already
    // recorded, so no wait is needed here.
    EXPECT_EQ(host.removals(), std::vector<TsrDeviceId>{0}) << "passed on, naming no device";
    EXPECT_EQ(listed(), ids) << "neither twin ended";
    // The second twin's own object: that one goes, by its pointer.
    sdk.sink->StreamingDeviceRemoved(&sdk.second);
    EXPECT_EQ(host.removals(), (std::vector<TsrDeviceId>{0, ids[1]}));
    EXPECT_EQ(listed(), std::vector<TsrDeviceId>{ids[0]});
    // Destroyed here and not left to the fixture, because the context uses the local sdk object,
    // which is gone once the test body ends.
    ASSERT_EQ(tsrDestroyContext(context), S_OK);
    context = nullptr;
    tsr::test_hooks::unregisterClass(tsr::sdk::CLSID_StreamingDiscovery);
    encoder.registerClass();
}
#endif

TEST_F(DeviceInterfaceTest, BadHandlesIdsAndBuffersGetTheirOwnErrors) {
    createContext();
    encoder.addDevice(named(u"One"));
    encoder.addDevice(named(u"Two"));
    const auto ids = waitForDevices(2);
    Recording recording;
    TsrDevice *closed = open(ids[0], recording);
    ASSERT_EQ(tsrCloseDevice(closed), S_OK);
    // No object lies at this address, so a handle has to be recognised by its value before
    // anything is read through it.
    auto *const madeUp = reinterpret_cast<TsrDevice *>(0x7777);
    // A live handle of the wrong kind: being known to the library is not enough, it must be known
    // as a device.
    auto *const contextAsDevice = reinterpret_cast<TsrDevice *>(context);
    EncodingSetting setting{};
    // Null, closed, made up and of the wrong kind all get the same error from each call, and the
    // other arguments are valid, so the handle alone decides the result.
    for (TsrDevice *bad : {static_cast<TsrDevice *>(nullptr), closed, madeUp, contextAsDevice}) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(bad));
        EXPECT_EQ(tsrCloseDevice(bad), TSRECORDER_E_INVALID_HANDLE);
        EXPECT_EQ(tsrStartCapture(bad), TSRECORDER_E_INVALID_HANDLE);
        EXPECT_EQ(tsrStopCapture(bad), TSRECORDER_E_INVALID_HANDLE);
        EXPECT_EQ(tsrSetPacketCallback(bad, Recording::onBatch, &recording), TSRECORDER_E_INVALID_HANDLE);
        EXPECT_EQ(tsrSetBatchLatency(bad, 1), TSRECORDER_E_INVALID_HANDLE);
        EXPECT_EQ(tsrGetEncodingSetting(bad, &setting), TSRECORDER_E_INVALID_HANDLE);
        EXPECT_EQ(tsrSetEncodingSetting(bad, &setting), TSRECORDER_E_INVALID_HANDLE);
        EXPECT_EQ(tsrPrintInfo(bad, nullptr, nullptr), TSRECORDER_E_INVALID_HANDLE);
    }
    std::int32_t count = -1;
    TsrDeviceId some[4] = {};
    TsrDeviceInfo info{};
    info.size = sizeof info;
    TsrDevice *device = nullptr;
    for (TsrContext *bad : {static_cast<TsrContext *>(nullptr), reinterpret_cast<TsrContext *>(closed),
                            reinterpret_cast<TsrContext *>(0x12345)}) {
        EXPECT_EQ(tsrListDevices(bad, some, 4, &count), TSRECORDER_E_INVALID_HANDLE);
        EXPECT_EQ(tsrGetDeviceInfo(bad, ids[0], &info), TSRECORDER_E_INVALID_HANDLE);
        EXPECT_EQ(tsrOpenDevice(bad, ids[0], &device), TSRECORDER_E_INVALID_HANDLE);
        EXPECT_EQ(tsrDestroyContext(bad), TSRECORDER_E_INVALID_HANDLE);
    }
    // 0 is never a device's id, and ids[1] + 1000 lies beyond those given out so far.
    for (TsrDeviceId unknown : {TsrDeviceId{0}, ids[1] + 1000}) {
        EXPECT_EQ(tsrGetDeviceInfo(context, unknown, &info), TSRECORDER_E_UNKNOWN_DEVICE);
        EXPECT_EQ(tsrOpenDevice(context, unknown, &device), TSRECORDER_E_UNKNOWN_DEVICE);
    }
    // The list: a question for the count, a buffer too small, one that fits.
    EXPECT_EQ(tsrListDevices(context, nullptr, 0, &count), S_OK);
    EXPECT_EQ(count, 2);
    count = -1;
    // The marker 99 shows that a buffer too small is left untouched: with room for one of two ids
    // the call writes neither, only the count of 2, so the caller can allocate and ask again.
    some[0] = 99;
    EXPECT_EQ(tsrListDevices(context, some, 1, &count), TSRECORDER_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2) << "the count needed";
    EXPECT_EQ(some[0], 99u) << "nothing written";
    EXPECT_EQ(tsrListDevices(context, some, 4, &count), S_OK);
    EXPECT_EQ(std::vector<TsrDeviceId>(some, some + count), ids);
    // Null and malformed arguments.
    EXPECT_EQ(tsrListDevices(context, some, 4, nullptr), E_POINTER);
    EXPECT_EQ(tsrListDevices(context, nullptr, 4, &count), E_POINTER);
    EXPECT_EQ(tsrListDevices(context, some, -1, &count), E_INVALIDARG);
    EXPECT_EQ(tsrGetDeviceInfo(context, ids[0], nullptr), E_POINTER);
    // One byte less than the struct needs is enough to be refused.
    info.size = sizeof info - 1;
    EXPECT_EQ(tsrGetDeviceInfo(context, ids[0], &info), E_INVALIDARG);
    EXPECT_EQ(tsrOpenDevice(context, ids[0], nullptr), E_POINTER);
    // The null place for the result is what is refused here; a null event callback alone is
    // accepted, as the next test relies on.
    EXPECT_EQ(tsrCreateContext(nullptr, nullptr, nullptr), E_POINTER);
    TsrDevice *good = open(ids[1], recording);
    EXPECT_EQ(tsrGetEncodingSetting(good, nullptr), E_POINTER);
    EXPECT_EQ(tsrSetEncodingSetting(good, nullptr), E_POINTER);
    EXPECT_EQ(tsrSetBatchLatency(good, -1), E_INVALIDARG);
    EXPECT_EQ(tsrCloseDevice(good), S_OK);
    EXPECT_TRUE(console.lines().empty()) << "the device interface prints nothing";
}

TEST_F(DeviceInterfaceTest, NoContextWithoutTheSdk) {
    encoder.unregisterClass();
    // Non-null at first, so that the failed call must be what sets it to null.
    auto *none = reinterpret_cast<TsrContext *>(1);
    EXPECT_EQ(tsrCreateContext(nullptr, nullptr, &none), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(none, nullptr);
    encoder.registerClass();
    // With the class registered again, creation gets as far as installing the sink. The failure
    // there is passed to the caller unchanged, and no sink stays behind.
    encoder.fail(sim::Op::DiscoveryInstall, sim::Fault::once(kAccessDenied));
    EXPECT_EQ(tsrCreateContext(nullptr, nullptr, &none), kAccessDenied);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(encoder.installedSinks(), 0);
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(DeviceInterfaceTest, DestroyingAContextClosesItsHandlesAndDeliversTheirLastBatches) {
    createContext();
    const int d = encoder.addDevice(named(u"Open"));
    const auto ids = waitForDevices(1);
    Recording recording;
    TsrDevice *handle = open(ids[0], recording);
    ASSERT_EQ(tsrStartCapture(handle), S_OK);
    const auto sent = sendPayloads(d, {500, 600}, 3);
    // Called with a handle open, its capture running and 1100 bytes sent. The destroy has to stop,
    // deliver and close before it returns, as the comparison follows at once with no wait.
    ASSERT_EQ(tsrDestroyContext(context), S_OK);
    context = nullptr;
    EXPECT_EQ(recording.received(), sent);
    // The handle ended with its context: it now counts as an invalid handle, not as one whose
    // device is gone, and the caller must not close it again.
    EXPECT_EQ(tsrStartCapture(handle), TSRECORDER_E_INVALID_HANDLE);
    EXPECT_EQ(tsrCloseDevice(handle), TSRECORDER_E_INVALID_HANDLE);
    EXPECT_FALSE(encoder.capturing(d));
    EXPECT_FALSE(encoder.hasInputSink(d));
    EXPECT_EQ(encoder.installedSinks(), 0);
    // The count is taken after the destroy, so one late event from the device added next would
    // change it.
    const std::size_t before = host.eventCount();
    encoder.addDevice(named(u"Late"));
    encoder.waitIdle();
    EXPECT_EQ(host.eventCount(), before) << "no event after the destroy returned";
}

// Calls that wait for callbacks, made from inside one, are refused; those
// that need not wait are allowed.
TEST_F(DeviceInterfaceTest, CallsFromInsideCallbacksThatWouldWaitAreRefused) {
    createContext();
    const int d = encoder.addDevice(named(u"Inside"));
    const auto ids = waitForDevices(1);
    Recording recording;
    TsrDevice *handle = open(ids[0], recording);
    // The results are stored inside the callbacks and checked outside them, after the call that
    // caused the delivery. A zero would read as S_OK, so it is the expected refusals that prove
    // the callback ran.
    struct Seen {
        std::int32_t close, stop, destroy, setOther, setOwn, latency, info, start, list;
    } seen{};
    Recording other;
    // Close, stop and destroy each wait until the handle's callback has returned; made from within
    // it they would wait for themselves. The calls after them need no such wait and go through.
    recording.setInside([&](const unsigned char *, std::int32_t) {
        seen.close = tsrCloseDevice(handle);
        seen.stop = tsrStopCapture(handle);
        seen.destroy = tsrDestroyContext(context);
        seen.setOwn = tsrSetPacketCallback(handle, Recording::onBatch, &other);
        seen.latency = tsrSetBatchLatency(handle, 0);
        std::int32_t count = 0;
        seen.list = tsrListDevices(context, nullptr, 0, &count);
        TsrDeviceInfo info{};
        info.size = sizeof info;
        seen.info = tsrGetDeviceInfo(context, ids[0], &info);
        // The stop on the host thread holds the handle's turn meanwhile.
        seen.start = tsrStartCapture(handle);
    });
    ASSERT_EQ(tsrStartCapture(handle), S_OK);
    // The 131000 bytes are delivered and run the function above; the 100 bytes stay gathered until
    // the stop, which makes a second delivery with the new pair.
    const auto sent = sendPayloads(d, {131000, 100}, 5);
    ASSERT_EQ(recording.sizes(), std::vector<std::int32_t>{131000});
    EXPECT_EQ(seen.close, TSRECORDER_E_IN_CALLBACK);
    EXPECT_EQ(seen.stop, TSRECORDER_E_IN_CALLBACK);
    EXPECT_EQ(seen.destroy, TSRECORDER_E_IN_CALLBACK);
    // The exchange takes effect from the next batch: the one in delivery stays with the first
    // Recording, which keeps its 131000 bytes.
    EXPECT_EQ(seen.setOwn, S_OK) << "its own callback may hand over to another pair";
    EXPECT_EQ(seen.latency, S_OK);
    EXPECT_EQ(seen.list, S_OK);
    EXPECT_EQ(seen.info, S_OK);
    EXPECT_EQ(seen.start, S_FALSE) << "allowed: running already";
    // The next batch goes to the new pair: the stop's, on this thread, while
    // the stop holds the handle's turn.
    other.setInside([&](const unsigned char *, std::int32_t) { seen.start = tsrStartCapture(handle); });
    ASSERT_EQ(tsrStopCapture(handle), S_OK);
    // The same call gave S_FALSE in the first batch. Here the stop waits on this very thread for
    // the callback to return, so a start that waited for the stop would never end; it is refused
    // instead.
    EXPECT_EQ(seen.start, TSRECORDER_E_IN_CALLBACK) << "the stop under way has the handle's turn";
    EXPECT_EQ(other.sizes(), std::vector<std::int32_t>{100});
    // Joined in the order of delivery, 131000 bytes and then 100, to show that the change of
    // callback neither dropped nor doubled a byte.
    std::vector<std::uint8_t> both = recording.received();
    const auto rest = other.received();
    both.insert(both.end(), rest.begin(), rest.end());
    EXPECT_EQ(both, sent) << "nothing lost by the refused calls";

    // From inside an event callback: the same rule; opening is allowed.
    host.setInside([&](const TsrEvent &event) {
        // Other kinds of event must not overwrite the results or try to open a device.
        if (event.kind != TSR_EVENT_ARRIVED) return;
        seen.destroy = tsrDestroyContext(context);
        TsrDevice *opened = nullptr;
        // The device can be opened from its own arrival event, so its record must exist before the
        // event is delivered.
        seen.start = tsrOpenDevice(context, event.device, &opened);
        seen.close = tsrCloseDevice(opened);
        // The handle is handed out of the callback, because the close tried here is refused and
        // the test thread has to close it later.
        host.keep(opened);
    });
    encoder.addDevice(named(u"Opened on arrival"));
    ASSERT_TRUE(host.waitFor([&] { return host.arrivals().size() == 2; }));
    encoder.waitIdle();
    // The function refers to locals of this test, so it is removed before they go out of scope;
    // the wait before it lets the deliveries finish first.
    host.setInside(nullptr);
    EXPECT_EQ(seen.destroy, TSRECORDER_E_IN_CALLBACK);
    EXPECT_EQ(seen.start, S_OK);
    EXPECT_EQ(seen.close, TSRECORDER_E_IN_CALLBACK);
    EXPECT_EQ(tsrCloseDevice(host.kept()), S_OK) << "the refused close left it open";
    EXPECT_EQ(tsrCloseDevice(handle), S_OK);
}

TEST_F(DeviceInterfaceTest, SettingsGoToAndFromTheCallersMemory) {
    createContext();
    const int d = encoder.addDevice(named(u"Settings"));
    const auto ids = waitForDevices(1);
    Recording recording;
    TsrDevice *handle = open(ids[0], recording);
    EncodingSetting setting{};
    ASSERT_EQ(tsrGetEncodingSetting(handle, &setting), S_OK);
    // The device's property is wider than the 32-bit field, so it is narrowed for the comparison.
    EXPECT_EQ(setting.framerateCode, static_cast<std::int32_t>(encoder.intProperty(d, tsr::sdk::kPropFrameRate)));
    EXPECT_EQ(setting.videoBitrate, encoder.intProperty(d, tsr::sdk::kPropVideoBitrate));
    setting.videoBitrate = 5000000;
    setting.framerateCode = TSRECORDER_FRAMERATE_50P;
    ASSERT_EQ(tsrSetEncodingSetting(handle, &setting), S_OK);
    EXPECT_EQ(encoder.intProperty(d, tsr::sdk::kPropVideoBitrate), 5000000);
    EXPECT_EQ(encoder.intProperty(d, tsr::sdk::kPropFrameRate), TSRECORDER_FRAMERATE_50P);

    // A refused value: its HRESULT, the device unchanged.
    encoder.fail(sim::Op::CopySetInt, sim::Fault::once(E_INVALIDARG).onProperty(tsr::sdk::kPropFrameRate));
    setting.videoBitrate = 6000000;
    EXPECT_EQ(tsrSetEncodingSetting(handle, &setting), E_INVALIDARG);
    EXPECT_EQ(encoder.intProperty(d, tsr::sdk::kPropVideoBitrate), 5000000);
    // A failed read: its HRESULT, its field from the starting value, the rest read.
    encoder.fail(sim::Op::ModeGetInt, sim::Fault::once(E_FAIL).onProperty(tsr::sdk::kPropEntropy));
    EncodingSetting read{};
    EXPECT_EQ(tsrGetEncodingSetting(handle, &read), E_FAIL);
    EXPECT_EQ(read.cabac, 1);
    EXPECT_EQ(read.videoBitrate, 5000000);
    encoder.fail(sim::Op::InputEncodingMode, sim::Fault::once(E_UNEXPECTED));
    // Set to 1 so that the 0 below can only come from the call: without an encoding mode there is
    // nothing to read, and the caller must not be left with old values.
    read.videoBitrate = 1;
    EXPECT_EQ(tsrGetEncodingSetting(handle, &read), E_UNEXPECTED);
    EXPECT_EQ(read.videoBitrate, 0) << "zeroed when there is no mode";
    EXPECT_TRUE(console.lines().empty()) << "reported by the result alone";
    EXPECT_EQ(tsrCloseDevice(handle), S_OK);
}

TEST_F(DeviceInterfaceTest, TheReportGoesToTheLineCallbackAsPrintInfoPrintsIt) {
    // What printInfo prints for the flat exports' device...
    ASSERT_EQ(initRecorders(), 1);
    encoder.addDevice(named(u"Report"));
    encoder.waitIdle();
    ASSERT_TRUE(events().waitFor([] { return !events().discovered.empty(); }));
    printInfo();
    // Copied before the console is cleared, as this is the text both later reports are compared
    // with.
    const std::vector<std::string> printed = console.lines();
    ASSERT_FALSE(printed.empty());
    console.clear();
    // The flat exports have to give up the device first; while it is attached to them, opening a
    // handle fails as busy.
    shutdownRecorders();
    tsr::detachInput();

    // ...a handle hands to its line callback, and the console gets nothing.
    createContext();
    // The device was plugged in before this context existed; a new context lists what is already
    // there.
    const auto ids = waitForDevices(1);
    Recording recording;
    TsrDevice *handle = open(ids[0], recording);
    std::vector<std::string> lines;
    ASSERT_EQ(
        tsrPrintInfo(
            handle,
            [](const char *line, void *user) { static_cast<std::vector<std::string> *>(user)->emplace_back(line); },
            &lines),
        S_OK);
    EXPECT_EQ(lines, printed);
    EXPECT_TRUE(console.lines().empty());
    // Without a callback the report is console lines.
    ASSERT_EQ(tsrPrintInfo(handle, nullptr, nullptr), S_OK);
    EXPECT_EQ(console.lines(), printed);
    EXPECT_EQ(tsrCloseDevice(handle), S_OK);
}

TEST_F(DeviceInterfaceTest, EachHandleHasItsOwnLatencyBound) {
    createContext();
    const int d0 = encoder.addDevice(named(u"Live"));
    const int d1 = encoder.addDevice(named(u"Bulk"));
    const auto ids = waitForDevices(2);
    Recording live, bulk;
    TsrDevice *h0 = open(ids[0], live);
    TsrDevice *h1 = open(ids[1], bulk);
    // Set on the first handle only; the second one keeps the default and serves as the comparison.
    ASSERT_EQ(tsrSetBatchLatency(h0, 1), S_OK);
    ASSERT_EQ(tsrStartCapture(h0), S_OK);
    ASSERT_EQ(tsrStartCapture(h1), S_OK);
    for (int i = 0; i < 3; ++i) {
        sendPayloads(d0, {188}, i);
        sendPayloads(d1, {188}, i);
        // Five milliseconds is well over the bound of 1 ms, so when the second and the third
        // packet arrive, the bytes before them have waited long enough.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The test expects at least two batches and not an exact number, as the sleeps may last longer
    // than asked. The bound is looked at when a packet arrives, so the last bytes may still wait
    // for the close.
    EXPECT_GE(live.sizes().size(), 2u) << "bytes that waited 1 ms leave with the next packet";
    EXPECT_TRUE(bulk.sizes().empty()) << "the other handle keeps full batches";
    EXPECT_EQ(tsrCloseDevice(h0), S_OK);
    EXPECT_EQ(tsrCloseDevice(h1), S_OK);
    // The three packets of 188 bytes come as one batch of 564: neither the time that passed nor
    // the other handle's bound split them.
    EXPECT_EQ(bulk.sizes(), std::vector<std::int32_t>{3 * 188}) << "the close's last batch";
}

}  // namespace
}  // namespace tsrtest
