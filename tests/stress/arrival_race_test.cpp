// Two devices arriving at the same moment on two SDK threads: exactly one is
// attached, gets the capture sink and is announced; the other's interface is
// released. The simulator announces from one thread only, so the race is
// staged here with two small device objects and two threads of our own.
#include "stress_host.h"

#include "input_stub.h"

#include "lifecycle.h"
#include "recorder_state.h"
#include "streaming_discovery_callback.h"

#include <string>
#include <thread>

namespace tsrstress {
namespace {

// A device offering the streaming input, counting its references and noting
// which sink it was given. It lives on the test's stack: Release never frees.
class RacingDevice final : public tsr::sdk::IStreamingDevice, public tsrbench::InputStub {
public:
    explicit RacingDevice(std::u16string name) : name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (IsEqualGUID(riid, tsr::sdk::IID_IStreamingDeviceInput)) {
            inputQueries.fetch_add(1);
            *object = static_cast<tsr::sdk::IStreamingDeviceInput *>(this);
        } else if (IsEqualGUID(riid, IID_IUnknown)) {
            *object = static_cast<tsr::sdk::IStreamingDevice *>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(refs.fetch_sub(1) - 1); }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR *name) override {
        *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCallback(tsr::sdk::IStreamingH264InputCallback *sink) override {
        sinks.fetch_add(1);
        lastSink = sink;
        return S_OK;
    }

    tsr::sdk::IStreamingDeviceInput *input() { return this; }
    void rearm() {
        inputQueries = 0;
        sinks = 0;
        lastSink = nullptr;
    }

    std::atomic<int> refs{1};  // the test's own
    std::atomic<int> inputQueries{0};
    std::atomic<int> sinks{0};
    std::atomic<tsr::sdk::IStreamingH264InputCallback *> lastSink{nullptr};

private:
    std::u16string name_;
};

class ArrivalRaceTest : public StressTest {};

TEST_F(ArrivalRaceTest, OfTwoSimultaneousArrivalsExactlyOneIsAttachedAndAnnounced) {
    const int rounds = scaled(5000);
    RacingDevice left(u"Left"), right(u"Right");
    RacingDevice *const both[2] = {&left, &right};
    ASSERT_EQ(initRecorders(), 1);
    int contested = 0;  // rounds in which both got past the first check

    for (int round = 0; round < rounds; ++round) {
        left.rearm();
        right.rearm();
        const int announcedBefore = host().discovered.load();
        std::atomic<int> ready{0};
        auto arrive = [&](RacingDevice *device) {
            ready.fetch_add(1);
            // Spin, so both leave at the same moment; yield only when the
            // other thread has no core yet.
            for (int spins = 0; ready.load() < 2; ++spins) {
                if (spins > 20000) std::this_thread::yield();
            }
            tsr::currentDiscoveryCallback()->StreamingDeviceArrived(device);
        };
        std::thread a(arrive, &left), b(arrive, &right);
        a.join();
        b.join();

        ASSERT_EQ(left.sinks + right.sinks, 1) << "round " << round << ": the capture sink went to both or neither";
        RacingDevice &winner = left.sinks == 1 ? left : right;
        RacingDevice &loser = left.sinks == 1 ? right : left;
        EXPECT_EQ(winner.lastSink.load(), &tsr::recorder.captureCallback);
        EXPECT_EQ(tsr::recorder.attachedInput.load(), winner.input());
        ASSERT_EQ(host().discovered.load(), announcedBefore + 1) << "round " << round;
        {
            std::lock_guard<std::mutex> lock(host().mutex);
            EXPECT_EQ(host().names.back(), &winner == &left ? "Left" : "Right");
        }
        EXPECT_EQ(winner.refs.load(), 2) << "the attached input holds one reference";
        EXPECT_EQ(loser.refs.load(), 1) << "round " << round << ": the loser's interface was not released";
        if (left.inputQueries + right.inputQueries == 2) ++contested;

        tsr::detachInput();
        EXPECT_EQ(winner.refs.load(), 1);
        for (RacingDevice *device : both) ASSERT_EQ(device->refs.load(), 1) << "round " << round;
    }
    shutdownRecorders();
    RecordProperty("contested_rounds", contested);
}

}  // namespace
}  // namespace tsrstress
