// Times the packet path of the real tsrecorder.dll, as the Windows build
// ships it, against the floor the SDK contract allows: a local loop making
// the same four packet calls (reference, size, bytes, release) through the
// interface, the same copy into a 131072-byte buffer at the same alignment
// and the same host call per batch. Both run in one process, round after
// round, so the ratio holds whatever the machine's speed. Run under Wine by
// scripts/bench.
//
// The DLL gets its devices from a small stand-in SDK registered in this
// process (CoRegisterClassObject): a discovery object that announces two
// devices at once, whose inputs keep the capture sink the library installs.
// This program then calls that sink as the SDK's delivery thread would.
#include "fixed_packet.h"
#include "input_stub.h"
#include "streaming_sdk.h"
#include "tsrecorder.h"

#include <x86intrin.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tsrwinebench {

using tsrbench::FixedPacket;
using tsrbench::PagePayload;
using tsrbench::SharedPacket;
using HostCallback = void (*)(const unsigned char *, std::int32_t);

constexpr std::int32_t kBufferSize = 131072;

// What a host that does nothing with the batch costs: a call.
__attribute__((noinline)) void emptyHost(const unsigned char *data, std::int32_t size) {
    asm volatile("" : : "r"(data), "r"(size) : "memory");
}

// A host that keeps the batch, as any real one does: a copy.
std::uint8_t kept[kBufferSize];
__attribute__((noinline)) void copyingHost(const unsigned char *data, std::int32_t size) {
    std::memcpy(kept, data, static_cast<std::size_t>(size));
    asm volatile("" : : : "memory");
}

// The same for a handle's packet callback, with its user pointer.
__attribute__((noinline)) void copyingHandleHost(const unsigned char *data, std::int32_t size, void *user) {
    std::memcpy(kept, data, static_cast<std::size_t>(size));
    asm volatile("" : : "r"(user) : "memory");
}

const unsigned char *firstBatch = nullptr;
void noteFirstBatch(const unsigned char *data, std::int32_t) {
    if (firstBatch == nullptr) firstBatch = data;
}

// ---- The stand-in SDK ------------------------------------------------------

// Objects of static lifetime: references are not counted.
template <typename Interface>
struct Uncounted : Interface {
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

struct BenchInput final : Uncounted<tsrbench::InputStub> {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE StartCapture() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StopCapture() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCallback(tsr::sdk::IStreamingH264InputCallback *callback) override {
        sink = callback;
        return S_OK;
    }
    tsr::sdk::IStreamingH264InputCallback *sink = nullptr;
};

struct BenchDevice final : Uncounted<tsr::sdk::IStreamingDevice> {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        *object = IsEqualGUID(riid, tsr::sdk::IID_IStreamingDeviceInput) ? &input : nullptr;
        return *object != nullptr ? S_OK : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR *name) override {
        *name = SysAllocString(L"Bench Encoder");
        return S_OK;
    }
    BenchInput input;
};

struct BenchDiscovery final : Uncounted<tsr::sdk::IStreamingDiscovery> {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        const bool known = IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, tsr::sdk::IID_IStreamingDiscovery);
        *object = known ? this : nullptr;
        return known ? S_OK : E_NOINTERFACE;
    }
    // Two devices: the flat exports attach the first, a handle opens the second.
    HRESULT STDMETHODCALLTYPE
    InstallDeviceNotifications(tsr::sdk::IStreamingDeviceNotificationCallback *sink) override {
        sink->StreamingDeviceArrived(&device);
        return sink->StreamingDeviceArrived(&second);
    }
    HRESULT STDMETHODCALLTYPE UninstallDeviceNotifications(tsr::sdk::IStreamingDeviceNotificationCallback *) override {
        return S_OK;
    }
    BenchDevice device;
    BenchDevice second;
};

struct BenchFactory final : Uncounted<IClassFactory> {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        const bool known = IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory);
        *object = known ? this : nullptr;
        return known ? S_OK : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return discovery.QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    BenchDiscovery discovery;
};

BenchFactory factory;

// ---- Timing ---------------------------------------------------------------

double nowNs() {
    static const double nsPerTick = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1e9 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    return static_cast<double>(ticks.QuadPart) * nsPerTick;
}

// Nanoseconds per packet through the library's sink.
double libraryRound(tsr::sdk::IStreamingH264InputCallback *sink, tsr::sdk::IStreamingTSPacket *packet, long packets) {
    const double start = nowNs();
    for (long i = 0; i < packets; ++i) sink->H264TSPacketArrived(packet);
    return (nowNs() - start) / static_cast<double>(packets);
}

// Nanoseconds per packet of the floor: what any sink must do, lock aside.
double floorRound(tsr::sdk::IStreamingTSPacket *packet, HostCallback host, std::uint8_t *buffer, long packets) {
    std::int32_t fill = 0;
    const double start = nowNs();
    for (long i = 0; i < packets; ++i) {
        tsr::sdk::IStreamingTSPacket *p = packet;
        asm volatile("" : "+r"(p));  // a call through the interface, as the SDK makes it
        asm volatile("" : "+r"(host));
        p->AddRef();
        const std::int32_t size = p->GetPayloadSize();
        std::uint8_t *bytes = nullptr;
        p->GetPayloadBytes(&bytes);
        if (fill + size >= kBufferSize) {
            host(buffer, fill);
            fill = 0;
        }
        std::memcpy(buffer + fill, bytes, static_cast<std::size_t>(size));
        fill += size;
        p->Release();
        asm volatile("" : : : "memory");
    }
    return (nowNs() - start) / static_cast<double>(packets);
}

struct Goal {
    std::size_t payload;
    double ratio;
};
constexpr Goal kGoals[] = {{188, 1.25}, {1316, 1.10}, {65536, 1.05}};

// Best of `rounds` alternating rounds of the library and the floor for one
// kind of packet and host; prints a line per payload size.
template <typename Packet>
bool compare(tsr::sdk::IStreamingH264InputCallback *sink, HostCallback host, std::uint8_t *floorBuffer, int rounds) {
    constexpr double kRoundNs = 40e6;
    setMPEG2TSPacketCallback(host);
    bool allMet = true;
    for (const Goal goal : kGoals) {
        Packet packet(goal.payload);
        // Packets per round for about kRoundNs, from a short trial.
        const long trial = 20000;
        const double perPacket = floorRound(&packet, host, floorBuffer, trial);
        const long packets = std::max(trial, static_cast<long>(kRoundNs / std::max(perPacket, 0.1)));
        double bestLibrary = 1e30, bestFloor = 1e30;
        for (int round = 0; round < rounds; ++round) {
            bestLibrary = std::min(bestLibrary, libraryRound(sink, &packet, packets));
            bestFloor = std::min(bestFloor, floorRound(&packet, host, floorBuffer, packets));
        }
        const double ratio = bestLibrary / bestFloor;
        const bool met = ratio <= goal.ratio;
        allMet = allMet && met;
        std::printf("%7zu B %9.2f ns %9.2f ns %7.2fx  <=%.2fx %s\n", goal.payload, bestLibrary, bestFloor, ratio,
                    goal.ratio, met ? "met" : "MISSED");
    }
    return allMet;
}

// The cost of one read of each clock the latency bound could use, and why
// the packet path reads the time-stamp counter.
template <typename Read>
double perRead(Read read) {
    constexpr long kReads = 2000000;
    std::uint64_t sink = 0;
    const double start = nowNs();
    for (long i = 0; i < kReads; ++i) sink += static_cast<std::uint64_t>(read());
    const double ns = (nowNs() - start) / kReads;
    asm volatile("" : : "r"(sink));
    return ns;
}

void clockCosts() {
    std::printf(
        "one clock read: QueryPerformanceCounter %.1f ns, GetTickCount64 %.1f ns (16 ms steps), "
        "__rdtsc %.1f ns\n",
        perRead([] {
            LARGE_INTEGER t;
            QueryPerformanceCounter(&t);
            return t.QuadPart;
        }),
        perRead([] { return GetTickCount64(); }), perRead([] { return __rdtsc(); }));
}

// The library with setBatchLatency(10) against itself without a bound and
// against the floor: what the clock read adds to each packet. Batches fill
// long before 10 ms at this rate, so none goes out early.
void latencyCost(tsr::sdk::IStreamingH264InputCallback *sink, HostCallback host, std::uint8_t *floorBuffer,
                 int rounds) {
    constexpr double kRoundNs = 40e6;
    setMPEG2TSPacketCallback(host);
    std::printf("%9s %12s %12s %12s %8s %8s\n", "payload", "latency 0", "latency 10", "floor", "extra", "vs 0");
    for (const Goal goal : kGoals) {
        SharedPacket packet(goal.payload);
        const long trial = 20000;
        const double perPacket = floorRound(&packet, host, floorBuffer, trial);
        const long packets = std::max(trial, static_cast<long>(kRoundNs / std::max(perPacket, 0.1)));
        double bestOff = 1e30, bestOn = 1e30, bestFloor = 1e30;
        for (int round = 0; round < rounds; ++round) {
            setBatchLatency(0);
            bestOff = std::min(bestOff, libraryRound(sink, &packet, packets));
            setBatchLatency(10);
            bestOn = std::min(bestOn, libraryRound(sink, &packet, packets));
            bestFloor = std::min(bestFloor, floorRound(&packet, host, floorBuffer, packets));
        }
        setBatchLatency(0);
        std::printf("%7zu B %9.2f ns %9.2f ns %9.2f ns %5.2f ns %7.2fx  (%.2fx the floor)\n", goal.payload, bestOff,
                    bestOn, bestFloor, bestOn - bestOff, bestOn / bestOff, bestOn / bestFloor);
    }
}

// The device interface's packet path beside the flat one: a handle on the
// second stand-in device, its own sink, buffer and callback with a user
// pointer, in rounds alternating with the flat exports' sink.
bool handleCost(tsr::sdk::IStreamingH264InputCallback *flatSink, int rounds) {
    constexpr double kRoundNs = 40e6;
    TsrContext *context = nullptr;
    TsrDevice *handle = nullptr;
    TsrDeviceId ids[2] = {};
    std::int32_t count = 0;
    if (tsrCreateContext(nullptr, nullptr, &context) != S_OK || tsrListDevices(context, ids, 2, &count) != S_OK ||
        count != 2 || tsrOpenDevice(context, ids[1], &handle) != S_OK ||
        tsrSetPacketCallback(handle, copyingHandleHost, &factory) != S_OK || tsrStartCapture(handle) != S_OK) {
        std::fprintf(stderr, "wine_packet_path_bench: no handle on the second stand-in device\n");
        return false;
    }
    tsr::sdk::IStreamingH264InputCallback *handleSink = factory.discovery.second.input.sink;
    setMPEG2TSPacketCallback(copyingHost);
    std::printf("%9s %12s %12s %8s\n", "payload", "flat", "handle", "ratio");
    for (const Goal goal : kGoals) {
        SharedPacket packet(goal.payload);
        const long trial = 20000;
        const double perPacket = libraryRound(flatSink, &packet, trial);
        const long packets = std::max(trial, static_cast<long>(kRoundNs / std::max(perPacket, 0.1)));
        double bestFlat = 1e30, bestHandle = 1e30;
        for (int round = 0; round < rounds; ++round) {
            bestFlat = std::min(bestFlat, libraryRound(flatSink, &packet, packets));
            bestHandle = std::min(bestHandle, libraryRound(handleSink, &packet, packets));
        }
        std::printf("%7zu B %9.2f ns %9.2f ns %7.2fx\n", goal.payload, bestFlat, bestHandle, bestHandle / bestFlat);
    }
    tsrCloseDevice(handle);
    tsrDestroyContext(context);
    return true;
}

int run() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(tsr::sdk::CLSID_StreamingDiscovery, &factory, CLSCTX_INPROC_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) {
        std::fprintf(stderr, "wine_packet_path_bench: CoRegisterClassObject failed: %ld\n", static_cast<long>(hr));
        return 2;
    }
    setMPEG2TSPacketCallback(noteFirstBatch);
    tsr::sdk::IStreamingH264InputCallback *sink = nullptr;
    if (initRecorders() != 1 || (sink = factory.discovery.device.input.sink) == nullptr || startCapture() != S_OK) {
        std::fprintf(stderr, "wine_packet_path_bench: the library did not attach the stand-in device\n");
        return 2;
    }

    // Where the library's block lies within its page, from a first batch.
    FixedPacket warmUp(65536);
    for (int i = 0; i < 3; ++i) sink->H264TSPacketArrived(&warmUp);
    stopCapture();
    if (firstBatch == nullptr) {
        std::fprintf(stderr, "wine_packet_path_bench: no batch arrived\n");
        return 2;
    }
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(firstBatch) % PagePayload::kPage;
    const PagePayload floorBuffer(kBufferSize, offset);
    startCapture();

    constexpr int kRounds = 9;
    std::printf(
        "tsrecorder.dll packet path under Wine against the floor in the same process: the same four\n"
        "packet calls, copy and host call in a local loop. Best of %d rounds each.\n",
        kRounds);
    std::printf("%9s %12s %12s %8s %8s\n", "payload", "library", "floor", "ratio", "goal");
    std::printf("packets counted atomically as a real SDK's COM objects are, a host that copies each batch:\n");
    const bool realistic = compare<SharedPacket>(sink, copyingHost, floorBuffer.data(), kRounds);
    std::printf("the strictest floor: single-thread counts, a host that does nothing:\n");
    const bool strictest = compare<FixedPacket>(sink, emptyHost, floorBuffer.data(), kRounds);

    // The bound's clock calibrates over its first 100 ms of batches.
    setBatchLatency(10);
    FixedPacket calibration(1316);
    for (const double start = nowNs(); nowNs() - start < 150e6;) sink->H264TSPacketArrived(&calibration);
    setBatchLatency(0);
    std::printf("\nwith setBatchLatency(10), packets counted atomically, a host that copies each batch:\n");
    latencyCost(sink, copyingHost, floorBuffer.data(), kRounds);
    clockCosts();

    std::printf(
        "\nper handle (tsrOpenDevice, a callback with a user pointer) beside the flat exports' path,\n"
        "packets counted atomically, a host that copies each batch:\n");
    if (!handleCost(sink, kRounds)) return 2;

    stopCapture();
    shutdownRecorders();
    CoRevokeClassObject(cookie);
    std::printf("goals: %s with real packets and host, %s against the strictest floor\n",
                realistic ? "all met" : "missed", strictest ? "all met" : "missed");
    return 0;
}

}  // namespace tsrwinebench

int main() { return tsrwinebench::run(); }
