// initRecorders, shutdownRecorders, startCapture and stopCapture.
#include "recorder_fixture.h"

#include "import_patch.h"

#include <algorithm>
#include <thread>

namespace tsrtest {
namespace {

// Both capture calls return this code while no device is attached, whether or not initRecorders
// has run.
constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

class LifecycleTest : public RecorderTest {
protected:
    // initRecorders on a thread whose COM apartment can't become multithreaded.
    int initWithComRefusing() {
#ifdef _WIN32
        // Neither 0 nor 1, the two results the tests expect from initRecorders, so a value the
        // thread never wrote can't pass for a real one.
        int result = -1;
        // A thread's apartment type can't be changed once it is set, and the main thread is
        // already multithreaded, so the refusal needs a fresh thread.
        std::thread thread([&] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            result = initRecorders();
            CoUninitialize();
        });
        // The join must come before result is read: it ends the thread's write to the captured
        // local.
        thread.join();
        return result;
#else
        platform::setCoInitializeResult(RPC_E_CHANGED_MODE);
        const int result = initRecorders();
        // The forced result outlives this call, so it is put back before returning or later tests
        // would fail to start.
        platform::setCoInitializeResult(S_OK);
        return result;
#endif
    }
};

// The lines expected when the discovery object can't be created: the actual result alone, then a
// fixed legend of names with their decimal codes run together, then the closing message. Only the
// first line depends on the failure.
const std::vector<std::string> createFailureLines(const std::string &result) {
    return {result,
            "S_OK0",
            "REGDB_E_CLASSNOTREG-2147221164",
            "CLASS_E_NOAGGREGATION-2147221232",
            "E_NOINTERFACE-2147467262",
            "E_POINTER-2147467261",
            "Error initializing StreamingDrivers"};
}

TEST_F(LifecycleTest, ComRefusingTheApartmentFailsWithOneLine) {
#ifndef _WIN32
    // Taken as a baseline because earlier tests in the same process may already have raised the
    // count.
    const int mfBefore = platform::mfStartupCalls();
#endif
    EXPECT_EQ(initWithComRefusing(), 0);
    // -2147417850 is 0x80010106, RPC_E_CHANGED_MODE, printed as a signed decimal.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Initialization of COM failed - result = -2147417850"});
#ifndef _WIN32
    EXPECT_EQ(platform::mfStartupCalls(), mfBefore) << "Media Foundation is not started";
#endif
    EXPECT_EQ(encoder.installedSinks(), 0);
}

#ifdef _WIN32
HRESULT WINAPI refusingMFStartup(ULONG, DWORD) { return E_OUTOFMEMORY; }
#endif

TEST_F(LifecycleTest, MediaFoundationFailureFailsWithOneLine) {
#ifdef _WIN32
    ImportPatch patch("mfplat.dll", "MFStartup", reinterpret_cast<void *>(&refusingMFStartup));
    // Without the patch in place the real MFStartup would run and the test would prove nothing, so
    // it stops here.
    ASSERT_TRUE(patch.applied());
    EXPECT_EQ(initRecorders(), 0);
#else
    platform::setMFStartupResult(E_OUTOFMEMORY);
    EXPECT_EQ(initRecorders(), 0);
    platform::setMFStartupResult(S_OK);
#endif
    // -2147024882 is 0x8007000E, the E_OUTOFMEMORY both branches inject.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Initialization of MediaFoundation failed - result = -2147024882"});
    EXPECT_EQ(encoder.installedSinks(), 0);
}

TEST_F(LifecycleTest, AnUnregisteredDiscoveryClassPrintsSevenLines) {
    encoder.unregisterClass();
    EXPECT_EQ(initRecorders(), 0);
    EXPECT_EQ(console.lines(), createFailureLines("-2147221164"));
    shutdownRecorders();  // nothing to end
    // Still the seven lines from the failed start: shutdown after it adds none.
    EXPECT_EQ(console.lines().size(), 7u);
}

TEST_F(LifecycleTest, AFailingDiscoveryFactoryPrintsItsResultFirst) {
    encoder.fail(sim::Op::FactoryCreate, sim::Fault{E_NOINTERFACE, false, 0, -1});
    EXPECT_EQ(initRecorders(), 0);
    // The first line follows the injected E_NOINTERFACE, while the legend still lists all four
    // codes.
    EXPECT_EQ(console.lines(), createFailureLines("-2147467262"));
}

TEST_F(LifecycleTest, TheInstallResultIsNotExamined) {
    encoder.fail(sim::Op::DiscoveryInstall, sim::Fault{E_FAIL, false, 0, -1});
    // 1 means success even though installing the discovery sink returned E_FAIL, and nothing is
    // printed about it.
    EXPECT_EQ(initRecorders(), 1);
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
    // Three shutdowns surround one start, so exactly one uninstall shows that the first and last
    // had no effect.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DiscoveryUninstall"), 1);
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(LifecycleTest, CaptureWithoutADeviceReportsNotConnected) {
    EXPECT_EQ(startCapture(), kNotConnected);
    EXPECT_EQ(stopCapture(), kNotConnected);
    start();
    EXPECT_EQ(startCapture(), kNotConnected);
    EXPECT_EQ(stopCapture(), kNotConnected);
}

TEST_F(LifecycleTest, StartAndStopPassTheDeviceResultThrough) {
    attach();
    // S_FALSE is a success code other than S_OK, so it catches a result reduced to success or
    // failure on its way through.
    for (const HRESULT result : {S_OK, S_FALSE, E_FAIL, static_cast<HRESULT>(0x80070015), HRESULT_FROM_WIN32(5)}) {
        SCOPED_TRACE(result);
        // Removes the faults of the previous round, so that each result is tested alone.
        encoder.clearFaults();
        if (result != S_OK) {
            encoder.fail(sim::Op::InputStart, sim::Fault{result, false, 0, -1});
            encoder.fail(sim::Op::InputStop, sim::Fault{result, false, 0, -1});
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
    // The start count shows that the capture reached the device and S_OK wasn't made up on the
    // way.
    EXPECT_EQ(encoder.startCalls(device), 1);
}

TEST_F(LifecycleTest, RestartAfterShutdownBeginsAfresh) {
    attach();
    startCapture();
    deliver({pattern(5000, 1)});
    shutdownRecorders();
    // Forgets the first announcement and its bytes, so the wait below can only be met by the
    // second start.
    events().reset();

    start();  // the present device is announced again and attached anew
    ASSERT_TRUE(events().waitFor([] { return events().discovered.size() == 1; }));
    startCapture();
    // If any of the 5000 earlier bytes were still buffered, they would join these 700 and break
    // the comparison.
    const auto fresh = pattern(700, 2);
    deliver({fresh});
    stopCapture();
    EXPECT_EQ(events().received(), fresh) << "the new buffer starts empty";
}

TEST_F(LifecycleTest, RestartWithoutShutdownEndsTheEarlierDiscovery) {
    attach();
    // The baseline with one discovery running; an object leaked on each restart would leave the
    // count five higher.
    const int liveAfterFirst = encoder.liveObjects();
    for (int i = 0; i < 5; ++i) {
        start();
        // Lets the simulator finish its pending work before the next restart and before the
        // objects are counted.
        encoder.waitIdle();
    }
    EXPECT_EQ(encoder.installedSinks(), 1);
    EXPECT_EQ(encoder.liveObjects(), liveAfterFirst) << "earlier discovery objects and inputs are released";
    EXPECT_EQ(startCapture(), S_OK);
}

TEST_F(LifecycleTest, AFailedStartAfterARunningOneLeavesNothingRunning) {
    attach();
    // The fault is set after attach(), so the first start succeeds and only the second meets it.
    // The earlier discovery and its device must be gone even though nothing replaces them.
    encoder.fail(sim::Op::FactoryCreate, sim::Fault{E_FAIL, false, 0, -1});
    EXPECT_EQ(initRecorders(), 0);
    EXPECT_EQ(encoder.installedSinks(), 0);
    EXPECT_EQ(startCapture(), kNotConnected);
    shutdownRecorders();
}

}  // namespace
}  // namespace tsrtest
