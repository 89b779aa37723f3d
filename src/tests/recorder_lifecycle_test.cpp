// initRecorders, shutdownRecorders, startCapture and stopCapture.
#include "recorder_fixture.h"

#include "import_patch.h"
#include "recorder_state.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace tsrtest {
namespace {

// Takes the recorder through starts, restarts, failures and shutdowns against a simulated encoder.
// A test sets up devices and faults, makes the calls a host would make, then compares the returned
// codes, the console lines, the host's events and the simulator's own books: live objects,
// installed sinks and logged calls. Discovery results arrive asynchronously, so a test waits for
// them before it starts a capture or counts anything. The recorder is shared by all tests in the
// process, so faked platform results are put back after use. The constant is what startCapture and
// stopCapture return while no device is attached.
constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

class LifecycleTest : public RecorderTest {
protected:
    // initRecorders on a thread whose COM apartment can't become multithreaded.
    int initWithComRefusing() {
#ifdef _WIN32
        int result = -1;
        // COM fixes the apartment per thread, so a thread of its own can be made single-threaded
        // first, which makes the recorder's later request for the multithreaded one fail, without
        // touching the test's thread.
        std::thread thread([&] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            result = initRecorders();
            CoUninitialize();
        });
        thread.join();
        return result;
#else
        // Without real COM the hook fakes the same refusal. It must be set back to S_OK, or later
        // starts in this process would fail too.
        tsr::test_hooks::setCoInitializeResult(RPC_E_CHANGED_MODE);
        const int result = initRecorders();
        tsr::test_hooks::setCoInitializeResult(S_OK);
        return result;
#endif
    }
};

TEST_F(LifecycleTest, ComRefusingTheApartmentFailsWithOneLine) {
#ifndef _WIN32
    const int mfBefore = tsr::test_hooks::mfStartupCalls();
#endif
    EXPECT_EQ(initWithComRefusing(), 0);
    // -2147417850 is 0x80010106, RPC_E_CHANGED_MODE, printed as a signed number.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Initialization of COM failed - result = -2147417850"});
#ifndef _WIN32
    EXPECT_EQ(tsr::test_hooks::mfStartupCalls(), mfBefore) << "Media Foundation is not started";
#endif
    EXPECT_EQ(encoder.installedSinks(), 0);
}

#ifdef _WIN32
// It is called through the import slot of MFStartup, so its parameters and calling convention have
// to match that function exactly.
HRESULT WINAPI refusingMFStartup(ULONG, DWORD) { return E_OUTOFMEMORY; }
#endif

TEST_F(LifecycleTest, MediaFoundationFailureFailsWithOneLine) {
#ifdef _WIN32
    ImportPatch patch("mfplat.dll", "MFStartup", reinterpret_cast<void *>(&refusingMFStartup));
    // Were the patch not in place, the real MFStartup would run and the failure path would go
    // untested. The patch lasts until the end of the test.
    ASSERT_TRUE(patch.applied());
    EXPECT_EQ(initRecorders(), 0);
#else
    tsr::test_hooks::setMFStartupResult(E_OUTOFMEMORY);
    EXPECT_EQ(initRecorders(), 0);
    tsr::test_hooks::setMFStartupResult(S_OK);
#endif
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"Initialization of MediaFoundation failed - result = -2147024882"});
    EXPECT_EQ(encoder.installedSinks(), 0);
}

TEST_F(LifecycleTest, AnUnregisteredDiscoveryClassPrintsSevenLines) {
    encoder.unregisterClass();
    EXPECT_EQ(initRecorders(), 0);
    // -2147221164 is 0x80040154, the COM code for a class that is not registered.
    EXPECT_EQ(console.lines(), createFailureLines("-2147221164"));
    shutdownRecorders();  // nothing to end
    // Still the seven lines from the failed start: a shutdown after it adds none.
    EXPECT_EQ(console.lines().size(), 7u);
}

TEST_F(LifecycleTest, AFailingDiscoveryFactoryPrintsItsResultFirst) {
    // Here the class is registered but creating the object fails; the same block of lines is
    // expected, with this result in it.
    encoder.fail(sim::Op::FactoryCreate, sim::Fault::always(E_NOINTERFACE));
    EXPECT_EQ(initRecorders(), 0);
    EXPECT_EQ(console.lines(), createFailureLines("-2147467262"));
}

TEST_F(LifecycleTest, ARefusedNotificationInstallFailsTheStartAndLeavesNothingRunning) {
    // Refused outright, or refused while the SDK keeps the sink all the same.
    device = encoder.addDevice();
    for (const bool keptAnyway : {false, true}) {
        SCOPED_TRACE(keptAnyway);
        events().reset();
        console.clear();
        // The fault fires once, so each round sets its own and the start after the loop succeeds.
        // Win32 error 5 becomes 0x80070005, the -2147024891 expected below.
        encoder.fail(sim::Op::DiscoveryInstall, sim::Fault::once(HRESULT_FROM_WIN32(5)).writingOutput(keptAnyway));
        const int liveBefore = encoder.liveObjects();
        EXPECT_EQ(initRecorders(), 0);
        // A sink the SDK kept may still be told about the present device; waiting gives that time
        // to happen before the checks.
        encoder.waitIdle();
        EXPECT_EQ(console.lines(), std::vector<std::string>{"Unable to install device notifications: -2147024891"});
        EXPECT_EQ(encoder.liveObjects(), liveBefore) << "the discovery object is released";
        EXPECT_FALSE(tsr::recorder.batches.allocated()) << "the buffer is freed";
        EXPECT_EQ(startCapture(), kNotConnected) << "no device stays attached through a sink that failed to install";
        // Nothing reaches the host through the sink the SDK kept.
        events().reset();
        encoder.changeMode(device, tsr::sdk::kDeviceEncoding);
        encoder.waitIdle();
        EXPECT_TRUE(events().modes.empty());
        shutdownRecorders();  // nothing to end
        const auto calls = encoder.calls();
        // A sink whose installation failed must not be uninstalled, neither by the failed start
        // nor by the shutdown.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "DiscoveryUninstall"), 0);
    }
    start();  // the next start works as usual
    // Exactly one discovery, although the simulator kept a sink from the second round: only the
    // newly installed one may report the device.
    EXPECT_TRUE(events().waitFor([] { return events().discovered.size() == 1; }));
    EXPECT_EQ(console.lines().size(), 1u);
}

TEST_F(LifecycleTest, AFailedNotificationRemovalIsPrintedAndThatSinkPassesNothingOn) {
    device = encoder.addDevice();
    // Each removal fails, so every cycle leaves one more sink in the SDK, three in all, and prints
    // one line.
    encoder.fail(sim::Op::DiscoveryUninstall, sim::Fault::always(E_FAIL));
    constexpr int kCycles = 3;
    for (int i = 0; i < kCycles; ++i) {
        start();
        encoder.waitIdle();
        shutdownRecorders();
    }
    EXPECT_EQ(console.lines(),
              std::vector<std::string>(kCycles, "Unable to uninstall device notifications: -2147467259"));
    ASSERT_EQ(encoder.installedSinks(), kCycles) << "the SDK kept every sink";

    // Shut down: nothing reaches the host.
    events().reset();
    // The mode change, the removal and the new device together try each kind of notification the
    // kept sinks could pass on.
    encoder.changeMode(device, tsr::sdk::kDeviceEncoding);
    encoder.removeDevice(device);
    device = encoder.addDevice();
    encoder.waitIdle();
    EXPECT_TRUE(events().modes.empty());
    EXPECT_TRUE(events().removed.empty());
    EXPECT_TRUE(events().discovered.empty());

    // Started again: only the new sink speaks, once per notification.
    encoder.clearFaults();
    start();
    ASSERT_TRUE(events().waitFor([] { return events().discovered.size() == 1; }));
    ASSERT_EQ(startCapture(), S_OK);
    ASSERT_EQ(stopCapture(), S_OK);
    encoder.waitIdle();
    // One set of modes for one start and stop. If the three old sinks spoke as well, each value
    // would appear four times.
    EXPECT_EQ(events().modes, (std::vector<std::int32_t>{1, 2, 0}));
    EXPECT_EQ(events().discovered.size(), 1u);
}

TEST_F(LifecycleTest, ReinitDuringACaptureEndsItAsStopWouldAndLetsGoOfTheInput) {
    // The first init fails to query the first device, so the second attaches;
    // the re-init attaches the first.
    encoder.fail(sim::Op::DeviceQueryInput, sim::Fault::once(E_NOINTERFACE));
    sim::DeviceConfig one, two;
    one.name = u"One";
    two.name = u"Two";
    const int first = encoder.addDevice(one);
    const int second = encoder.addDevice(two);
    start();
    ASSERT_TRUE(events().waitFor([] { return events().discovered.size() == 1; }));
    EXPECT_EQ(events().discovered[0], "Two");
    device = second;
    ASSERT_EQ(startCapture(), S_OK);
    const auto held = pattern(5000, 7);  // below the threshold: still in the buffer
    deliver({held});
    // Clears the log so that the order checked below comes from the re-init alone.
    encoder.clearCalls();

    start();
    ASSERT_TRUE(events().waitFor([] { return events().discovered.size() == 2; }));
    EXPECT_EQ(events().discovered[1], "One");
    EXPECT_FALSE(encoder.capturing(second));
    EXPECT_FALSE(encoder.hasInputSink(second)) << "its sink was removed";
    EXPECT_EQ(events().received(), held) << "the final batch came before the buffer went";
    const auto calls = encoder.calls();
    const auto stop = std::find(calls.begin(), calls.end(), "InputStop");
    const auto unset = std::find(calls.begin(), calls.end(), "InputSetCallback");
    // If no stop was logged, stop is the end iterator and comes before nothing, so the first
    // comparison also proves that the stop happened.
    EXPECT_TRUE(stop < unset && unset != calls.end()) << "stop, then the sink's removal";
    EXPECT_TRUE(console.lines().empty());

    // The old device reaches nobody; stop and start now drive the new one.
    deliver({pattern(100, 8)});
    // device still names the old input; having no sink any more, it counts the packet as dropped.
    EXPECT_EQ(encoder.droppedPackets(second), 1);
    EXPECT_EQ(stopCapture(), S_OK);
    // The old device's one stop came from the re-init; the stopCapture just above went to the new
    // device.
    EXPECT_EQ(encoder.stopCalls(second), 1);
    EXPECT_EQ(encoder.stopCalls(first), 1);
    EXPECT_EQ(events().received(), held);
}

// Plays patterned packets back to back and keeps what the sink received.
class EndlessStream final : public sim::PacketSource, public sim::DeliveryObserver {
public:
    // A due time of 0 puts no pause between packets. The seed keeps counting across captures, so
    // every packet differs in its place in the stream.
    sim::Packet next(double &dueSeconds) override {
        dueSeconds = 0;
        return sim::Packet{pattern(188, seed_++), {}, false};
    }
    void delivered(int, const sim::Packet &packet) override {
        // Packets are added on the simulator's side while the test thread polls bytes(), hence the
        // lock, and hence a copy rather than a reference from bytes().
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.insert(bytes_.end(), packet.bytes.begin(), packet.bytes.end());
    }
    void captureEnded(int) override {}
    std::vector<std::uint8_t> bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

private:
    std::uint32_t seed_ = 0;
    std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
};

TEST_F(LifecycleTest, ReinitDuringAFullSpeedCaptureLosesNoByte) {
    attach();
    auto stream = std::make_shared<EndlessStream>();
    encoder.setObserver(stream);
    encoder.setPacketSource(device, stream, false);
    constexpr int kCycles = 20;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(startCapture(), S_OK);
        while (stream->bytes().size() < static_cast<std::size_t>(cycle) * 200000) std::this_thread::yield();
        start();
        EXPECT_FALSE(encoder.capturing(device));
        // Compared directly after the restart, with no wait: the re-init must have stopped the old
        // capture and handed over its tail before it returns. Neither side is cleared between
        // cycles, so a byte lost in one cycle also fails the later ones.
        ASSERT_EQ(events().received(), stream->bytes()) << "every byte delivered before the re-init returned";
        // attach() gave the first discovery and each restart adds one, so cycle 1 waits for two.
        // Starting the next capture sooner could find no device attached.
        ASSERT_TRUE(
            events().waitFor([&] { return events().discovered.size() == static_cast<std::size_t>(cycle) + 1; }));
    }
    encoder.setPacketSource(device, nullptr, false);
    encoder.setObserver(nullptr);
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(LifecycleTest, ShutdownWithoutStartOrTwiceDoesNothing) {
    shutdownRecorders();
    start();
    EXPECT_EQ(encoder.installedSinks(), 1);
    shutdownRecorders();
    EXPECT_EQ(encoder.installedSinks(), 0);
    shutdownRecorders();
    const auto calls = encoder.calls();
    // Three shutdowns but one running discovery, so only one removal reaches the SDK.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DiscoveryUninstall"), 1);
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(LifecycleTest, CaptureWithoutADeviceReportsNotConnected) {
    EXPECT_EQ(startCapture(), kNotConnected);
    EXPECT_EQ(stopCapture(), kNotConnected);
    // Now the recorder runs but the simulator has no device, which must give the same answer as
    // not running at all.
    start();
    EXPECT_EQ(startCapture(), kNotConnected);
    EXPECT_EQ(stopCapture(), kNotConnected);
}

TEST_F(LifecycleTest, StartAndStopPassTheDeviceResultThrough) {
    attach();
    // S_FALSE is in the list because it counts as success yet must not be turned into S_OK; the
    // failures must come back unchanged as well.
    for (const HRESULT result : {S_OK, S_FALSE, E_FAIL, static_cast<HRESULT>(0x80070015), HRESULT_FROM_WIN32(5)}) {
        SCOPED_TRACE(result);
        encoder.clearFaults();
        if (result != S_OK) {
            encoder.fail(sim::Op::InputStart, sim::Fault::always(result));
            encoder.fail(sim::Op::InputStop, sim::Fault::always(result));
        }
        EXPECT_EQ(startCapture(), result);
        EXPECT_EQ(stopCapture(), result);
    }
}

TEST_F(LifecycleTest, TheDeviceStaysAttachedAfterShutdown) {
    attach();
    shutdownRecorders();
    EXPECT_EQ(startCapture(), S_OK);
    EXPECT_EQ(stopCapture(), S_OK);
    // The S_OK above could come from anywhere; the simulator's count shows that the call reached
    // the device.
    EXPECT_EQ(encoder.startCalls(device), 1);
}

TEST_F(LifecycleTest, RestartAfterShutdownBeginsAfresh) {
    attach();
    startCapture();
    // 5000 bytes stay below the threshold, so shutdown flushes them; the reset after it removes
    // them from the record, and any that turned up later would be leftovers.
    deliver({pattern(5000, 1)});
    shutdownRecorders();
    events().reset();

    start();  // the present device is announced again and attached anew
    ASSERT_TRUE(events().waitFor([] { return events().discovered.size() == 1; }));
    startCapture();
    const auto fresh = pattern(700, 2);
    deliver({fresh});
    stopCapture();
    EXPECT_EQ(events().received(), fresh) << "the new buffer starts empty";
}

TEST_F(LifecycleTest, RestartWithoutShutdownEndsTheEarlierDiscovery) {
    attach();
    const int liveAfterFirst = encoder.liveObjects();
    for (int i = 0; i < 5; ++i) {
        start();
        // Each restart has to finish attaching the device before the next one begins, or the
        // object count below would be taken halfway.
        encoder.waitIdle();
    }
    EXPECT_EQ(encoder.installedSinks(), 1);
    EXPECT_EQ(encoder.liveObjects(), liveAfterFirst) << "earlier discovery objects and inputs are released";
    EXPECT_EQ(encoder.stopCalls(device), 0) << "no capture ran, so none was stopped";
    EXPECT_EQ(startCapture(), S_OK);
}

TEST_F(LifecycleTest, AFailedStartAfterARunningOneLeavesNothingRunning) {
    attach();
    encoder.fail(sim::Op::FactoryCreate, sim::Fault::always(E_FAIL));
    EXPECT_EQ(initRecorders(), 0);
    EXPECT_EQ(encoder.installedSinks(), 0);
    // Unlike a plain shutdown, which keeps the device attached, a start lets go of the earlier
    // device even when it then fails.
    EXPECT_EQ(startCapture(), kNotConnected);
    shutdownRecorders();
}

}  // namespace
}  // namespace tsrtest
