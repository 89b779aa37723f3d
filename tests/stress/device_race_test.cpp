// The device interface under fire: open, close, start, stop, settings and
// the list from several threads at once on shared handles, stale handles,
// a device that leaves and comes back meanwhile, calls from inside the
// callbacks, and contexts destroyed with devices open and capturing. No
// crash, no sanitizer report, only documented results, and every packet
// that reached a handle's sink reaches its host.
#include "device_host.h"
#include "stress_host.h"

#include <memory>
#include <random>

namespace tsrstress {
namespace {

void toChecker(const unsigned char *data, std::int32_t size, void *user) {
    static_cast<StreamChecker *>(user)->batch(data, size);
}

void countOnly(const unsigned char *, std::int32_t size, void *user) {
    static_cast<std::atomic<std::int64_t> *>(user)->fetch_add(size);
}

bool documented(HRESULT hr) {
    return hr == S_OK || hr == S_FALSE || hr == TSRECORDER_E_INVALID_HANDLE || hr == TSRECORDER_E_BUSY ||
           hr == TSRECORDER_E_DEVICE_GONE || hr == TSRECORDER_E_UNKNOWN_DEVICE;
}

class DeviceRaceTest : public StressTest {
protected:
    void TearDown() override {
        if (context != nullptr) {
            EXPECT_EQ(tsrDestroyContext(context), S_OK);
        }
        StressTest::TearDown();
    }

    // The context's devices once `count` are listed, in arrival order.
    std::vector<TsrDeviceId> listed(std::size_t count) {
        std::vector<TsrDeviceId> ids(16);
        std::int32_t n = 0;
        eventually([&] {
            n = 0;
            return tsrListDevices(context, ids.data(), 16, &n) == S_OK && n >= static_cast<std::int32_t>(count);
        });
        ids.resize(static_cast<std::size_t>(n));
        return ids;
    }

    TsrContext *context = nullptr;
};

TEST_F(DeviceRaceTest, SharedHandlesRacedFromSeveralThreadsLoseNothing) {
    constexpr int kStreams = 3;
    const int opsPerThread = scaled(3000);
    int devices[kStreams];
    for (int &d : devices) {
        d = encoder.addDevice();
        encoder.setPacketSource(d, std::make_shared<StampedSource>(), false);
    }
    // Two more units of the same name that keep leaving and coming back.
    const int replugged = encoder.addDevice();
    ASSERT_EQ(tsrCreateContext(nullptr, nullptr, &context), S_OK);
    const std::vector<TsrDeviceId> ids = listed(kStreams + 1);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kStreams + 1));

    StreamChecker checkers[kStreams];
    std::atomic<TsrDevice *> slots[kStreams] = {};
    std::atomic<std::int64_t> replugBytes{0};
    std::atomic<int> undocumented{0};
    std::atomic<bool> stopReplugging{false}, stopWorking{false};
    std::atomic<HRESULT> lastUndocumented{S_OK};
    const auto note = [&](HRESULT hr) {
        if (!documented(hr)) {
            undocumented.fetch_add(1);
            lastUndocumented = hr;
        }
    };
    Threads replugging(stopReplugging), working(stopWorking);
    std::atomic<bool> &stop = stopReplugging;

    // The replugged device: opened and closed as it comes and goes; its ids
    // are found through the list, its handle never outlives the loop.
    replugging.run([&] {
        int unit = replugged;
        std::minstd_rand random(5);
        while (!stop) {
            encoder.removeDevice(unit, sim::kDeviceGone);
            unit = encoder.addDevice();
            if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    replugging.run([&] {
        std::minstd_rand random(9);
        while (!stop) {
            TsrDeviceId found[16];
            std::int32_t n = 0;
            if (tsrListDevices(context, found, 16, &n) != S_OK || n <= kStreams) continue;
            TsrDevice *handle = nullptr;
            const HRESULT opened = tsrOpenDevice(context, found[n - 1], &handle);
            note(opened);
            if (opened != S_OK) continue;
            // A device that leaves under the call answers with its own error.
            const auto noteDevice = [&](HRESULT hr) { note(hr == sim::kDeviceGone ? S_OK : hr); };
            note(tsrSetPacketCallback(handle, countOnly, &replugBytes));
            noteDevice(tsrStartCapture(handle));
            if (random() % 2 == 0) noteDevice(tsrStopCapture(handle));
            noteDevice(tsrCloseDevice(handle));
        }
    });

    // Four threads per stream share its handle slot and do anything to it.
    for (int s = 0; s < kStreams; ++s) {
        for (int t = 0; t < 4; ++t) {
            working.run([&, s, t] {
                std::minstd_rand random(static_cast<unsigned>(s * 31 + t));
                for (int op = 0; op < opsPerThread && !stopWorking; ++op) {
                    TsrDevice *handle = slots[s].load();
                    switch (random() % 8) {
                        case 0: {
                            TsrDevice *opened = nullptr;
                            const HRESULT hr = tsrOpenDevice(context, ids[static_cast<std::size_t>(s)], &opened);
                            note(hr);
                            if (hr != S_OK) break;
                            note(tsrSetPacketCallback(opened, toChecker, &checkers[s]));
                            TsrDevice *expected = nullptr;
                            // Another thread's handle in the slot: this one goes.
                            if (!slots[s].compare_exchange_strong(expected, opened)) note(tsrCloseDevice(opened));
                            break;
                        }
                        case 1:
                            if (slots[s].compare_exchange_strong(handle, nullptr)) note(tsrCloseDevice(handle));
                            break;
                        case 2:
                        case 3: note(tsrStartCapture(handle)); break;
                        case 4: note(tsrStopCapture(handle)); break;
                        case 5: {
                            EncodingSetting setting{};
                            note(tsrGetEncodingSetting(handle, &setting));
                            break;
                        }
                        case 6: note(tsrSetBatchLatency(handle, static_cast<std::int32_t>(random() % 3))); break;
                        default: {
                            TsrDeviceInfo info{};
                            info.size = sizeof info;
                            note(tsrGetDeviceInfo(context, ids[static_cast<std::size_t>(s)], &info));
                            // A stale handle, closed by now or not: a result, never a crash.
                            note(tsrStopCapture(handle));
                            break;
                        }
                    }
                }
            });
        }
    }
    // The replugging goes on until the work is done.
    working.join();
    stopReplugging = true;
    replugging.join();
    for (auto &slot : slots) {
        if (TsrDevice *handle = slot.exchange(nullptr)) {
            EXPECT_EQ(tsrCloseDevice(handle), S_OK);
        }
    }
    encoder.waitIdle();
    EXPECT_EQ(undocumented.load(), 0) << "the last: " << lastUndocumented.load();
    for (int s = 0; s < kStreams; ++s) {
        SCOPED_TRACE(s);
        const auto errors = checkers[s].errors();
        EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
        EXPECT_EQ(checkers[s].packets(), static_cast<std::uint64_t>(encoder.deliveredPackets(devices[s])))
            << "every packet the sink took reached the host";
        EXPECT_FALSE(encoder.capturing(devices[s]));
        EXPECT_FALSE(encoder.hasInputSink(devices[s]));
    }
    const std::uint64_t packets = checkers[0].packets() + checkers[1].packets() + checkers[2].packets();
    EXPECT_GT(packets, 0u) << "the streams flowed";
    RecordProperty("packets", static_cast<int>(packets));
    RecordProperty("replugBytes", static_cast<int>(replugBytes.load() / 1024));
}

TEST_F(DeviceRaceTest, ContextsDestroyedWhileCapturingRefuseCallsFromInsideAndLoseNothing) {
    constexpr int kStreams = 2;
    const int cycles = scaled(200);
    int devices[kStreams];
    for (int &d : devices) {
        d = encoder.addDevice();
        encoder.setPacketSource(d, std::make_shared<StampedSource>(), false);
    }
    struct Stream {
        StreamChecker checker;
        std::atomic<TsrDevice *> handle{nullptr};
        std::atomic<TsrContext *> context{nullptr};
        std::atomic<int> refused{0};
        std::atomic<int> allowed{0};
    } streams[kStreams];
    // Every batch tries what must be refused in there, and what is allowed.
    const TsrPacketCallback inside = [](const unsigned char *data, std::int32_t size, void *user) {
        auto *stream = static_cast<Stream *>(user);
        stream->checker.batch(data, size);
        const HRESULT close = tsrCloseDevice(stream->handle);
        const HRESULT stop = tsrStopCapture(stream->handle);
        const HRESULT destroy = tsrDestroyContext(stream->context);
        if (close == TSRECORDER_E_IN_CALLBACK && stop == TSRECORDER_E_IN_CALLBACK &&
            destroy == TSRECORDER_E_IN_CALLBACK) {
            stream->refused.fetch_add(1);
        }
        // Allowed; only the last batch of a close finds its handle gone already.
        const HRESULT latency = tsrSetBatchLatency(stream->handle, 0);
        if (latency == S_OK || latency == TSRECORDER_E_INVALID_HANDLE) stream->allowed.fetch_add(1);
    };
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(tsrCreateContext(nullptr, nullptr, &context), S_OK);
        const std::vector<TsrDeviceId> ids = listed(kStreams);
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(kStreams));
        for (int s = 0; s < kStreams; ++s) {
            Stream &stream = streams[s];
            stream.context = context;
            TsrDevice *handle = nullptr;
            ASSERT_EQ(tsrOpenDevice(context, ids[static_cast<std::size_t>(s)], &handle), S_OK);
            stream.handle = handle;
            ASSERT_EQ(tsrSetPacketCallback(handle, inside, &stream), S_OK);
            ASSERT_EQ(tsrStartCapture(handle), S_OK);
        }
        // Destroyed while the streams flow, somewhere in the middle.
        const int atLeast = encoder.deliveredPackets(devices[0]) + 1 + cycle % 53;
        ASSERT_TRUE(eventually([&] { return encoder.deliveredPackets(devices[0]) >= atLeast; }));
        ASSERT_EQ(tsrDestroyContext(context), S_OK);
        context = nullptr;
        for (int s = 0; s < kStreams; ++s) {
            ASSERT_EQ(streams[s].checker.packets(), static_cast<std::uint64_t>(encoder.deliveredPackets(devices[s])))
                << "the destroy delivered each handle's last batch";
            EXPECT_EQ(tsrStartCapture(streams[s].handle), TSRECORDER_E_INVALID_HANDLE);
        }
    }
    for (Stream &stream : streams) {
        const auto errors = stream.checker.errors();
        EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
        EXPECT_EQ(stream.refused.load(), static_cast<int>(stream.checker.batches()));
        EXPECT_EQ(stream.allowed.load(), static_cast<int>(stream.checker.batches()));
    }
    EXPECT_EQ(encoder.installedSinks(), 0);
}

}  // namespace
}  // namespace tsrstress
