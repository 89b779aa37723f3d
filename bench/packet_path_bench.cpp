// The packet path against the physical limit: handing TS payloads of 188,
// 1316 and 65536 bytes to the capture sink, next to a baseline that only
// copies the same payloads into a 131072-byte buffer and calls an empty host
// function at the same points. Prints bytes per second and, at the end, the
// ratio of the two for each size. A second reference adds to the baseline the
// four packet calls the SDK interface demands, to show what of the path's
// cost is the interface's; another benchmark counts heap allocations per
// packet.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "devices.h"
#include "fixed_packet.h"
#include "lifecycle.h"
#include "recorder_state.h"
#include "simulator.h"
#include "tsrecorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tsrbench {
namespace {

constexpr std::int32_t kBufferSize = 131072;

// What a host that does nothing with the batch costs: a call.
__attribute__((noinline)) void emptyHost(const unsigned char *data, std::int32_t size) {
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(size);
}

// The same for a handle's callback, which also gets its user pointer.
__attribute__((noinline)) void emptyHandleHost(const unsigned char *data, std::int32_t size, void *user) {
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(size);
    benchmark::DoNotOptimize(user);
}

// The recorder, started against the simulated encoder so the batch buffer
// exists, with the empty host function as its packet callback; beside it a
// handle of the device interface on a simulated device, with the empty
// handle function as its callback. The flat exports pass over the device
// the handle has open, so each path has a buffer of its own.
class Recorder {
public:
    Recorder() {
        encoder_.registerClass();
        if (tsrCreateContext(nullptr, nullptr, &context_) != S_OK) std::abort();
        encoder_.addDevice();
        encoder_.waitIdle();
        TsrDeviceId id = 0;
        std::int32_t count = 0;
        if (tsrListDevices(context_, &id, 1, &count) != S_OK || count != 1) std::abort();
        if (tsrOpenDevice(context_, id, &handle_) != S_OK) std::abort();
        if (tsrSetPacketCallback(handle_, emptyHandleHost, this) != S_OK) std::abort();
        if (initRecorders() != 1) std::abort();
        setMPEG2TSPacketCallback(emptyHost);
    }
    ~Recorder() {
        tsrDestroyContext(context_);
        shutdownRecorders();
        encoder_.waitIdle();
        tsr::detachInput();
        encoder_.unregisterClass();
    }

    // The capture sink the handle installed on its device.
    tsr::sdk::IStreamingH264InputCallback &handleSink() { return *tsr::test_hooks::handleCaptureSink(handle_); }

private:
    sim::Simulator encoder_;
    TsrContext *context_ = nullptr;
    TsrDevice *handle_ = nullptr;
};

Recorder &recorder() {
    static Recorder instance;
    return instance;
}

// A buffer at the same place within its page as the library's batch buffer,
// so both copies run at the same alignment (memcpy's speed depends on it).
PagePayload bufferLikeTheLibrarys() {
    recorder();
    const auto page = reinterpret_cast<std::uintptr_t>(tsr::recorder.batches.block()) % PagePayload::kPage;
    return PagePayload(kBufferSize, page);
}

void PacketPath(benchmark::State &state) {
    recorder();
    FixedPacket packet(static_cast<std::size_t>(state.range(0)));
    tsr::StreamingCaptureCallback &sink = tsr::recorder.captureCallback;
    for (auto _ : state) {
        sink.H264TSPacketArrived(&packet);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same packets through a handle of the device interface: its own sink,
// buffer and callback with a user pointer. It must cost what the flat path
// costs.
void HandlePacketPath(benchmark::State &state) {
    FixedPacket packet(static_cast<std::size_t>(state.range(0)));
    tsr::sdk::IStreamingH264InputCallback &sink = recorder().handleSink();
    for (auto _ : state) {
        sink.H264TSPacketArrived(&packet);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The packet path with setBatchLatency(10): what reading the clock adds per
// packet. The batch fills long before 10 ms at this rate, so no batch is
// sent early; the first 100 ms, while the clock calibrates, are left out.
void PacketPathLatency10(benchmark::State &state) {
    recorder();
    FixedPacket packet(static_cast<std::size_t>(state.range(0)));
    tsr::StreamingCaptureCallback &sink = tsr::recorder.captureCallback;
    setBatchLatency(10);
    static bool calibrated = false;
    for (const auto start = std::chrono::steady_clock::now();
         !calibrated && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(150);) {
        sink.H264TSPacketArrived(&packet);
    }
    calibrated = true;
    for (auto _ : state) {
        sink.H264TSPacketArrived(&packet);
    }
    setBatchLatency(0);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void MemcpyBaseline(benchmark::State &state) {
    const PagePayload bytes(static_cast<std::size_t>(state.range(0)));
    const auto size = static_cast<std::int32_t>(bytes.size());
    const PagePayload buffer = bufferLikeTheLibrarys();
    std::int32_t fill = 0;
    for (auto _ : state) {
        if (fill + size >= kBufferSize) {
            emptyHost(buffer.data(), fill);
            fill = 0;
        }
        std::memcpy(buffer.data() + fill, bytes.data(), bytes.size());
        fill += size;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The baseline plus the four calls the SDK's packet interface demands of
// any sink (reference, size, bytes, release), made through the interface:
// the floor for any implementation of the packet path, lock aside.
void MemcpyWithPacketCalls(benchmark::State &state) {
    FixedPacket packet(static_cast<std::size_t>(state.range(0)));
    tsr::sdk::IStreamingTSPacket *const sdkPacket = &packet;
    benchmark::DoNotOptimize(sdkPacket);
    const PagePayload buffer = bufferLikeTheLibrarys();
    std::int32_t fill = 0;
    for (auto _ : state) {
        tsr::sdk::IStreamingTSPacket *p = sdkPacket;
        benchmark::DoNotOptimize(p);
        p->AddRef();
        const std::int32_t size = p->GetPayloadSize();
        std::uint8_t *bytes = nullptr;
        p->GetPayloadBytes(&bytes);
        if (fill + size >= kBufferSize) {
            emptyHost(buffer.data(), fill);
            fill = 0;
        }
        std::memcpy(buffer.data() + fill, bytes, static_cast<std::size_t>(size));
        fill += size;
        p->Release();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Mixed sizes, batches and one oversized payload per round: the count of
// heap allocations per packet, which must be zero.
void PacketPathAllocations(benchmark::State &state) {
    recorder();
    std::vector<std::unique_ptr<FixedPacket>> packets;
    for (std::size_t size : {188u, 1316u, 7u, 65536u, 131072u, 188u, 4000u}) {
        packets.push_back(std::make_unique<FixedPacket>(size));
    }
    tsr::StreamingCaptureCallback &sink = tsr::recorder.captureCallback;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        AllocationCount count;
        for (auto &packet : packets) sink.H264TSPacketArrived(packet.get());
        allocations += count.count();
    }
    const double perPacket =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * packets.size());
    state.counters["allocs_per_packet"] = perPacket;
    state.counters["packets"] = benchmark::Counter(static_cast<double>(state.iterations() * packets.size()));
}

BENCHMARK(PacketPath)->Arg(188)->Arg(1316)->Arg(65536);
BENCHMARK(HandlePacketPath)->Arg(188)->Arg(1316)->Arg(65536);
BENCHMARK(PacketPathLatency10)->Arg(188)->Arg(1316)->Arg(65536);
BENCHMARK(MemcpyBaseline)->Arg(188)->Arg(1316)->Arg(65536);
BENCHMARK(MemcpyWithPacketCalls)->Arg(188)->Arg(1316)->Arg(65536);
BENCHMARK(PacketPathAllocations);

// Prints the usual table, then the packet path's cost relative to the
// baseline for each payload size, against the goal for that size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            // With repetitions the median stands for the size; without, the run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            const std::string &family = run.run_name.function_name;
            if (run.run_name.args.empty()) continue;
            const long size = std::stol(run.run_name.args);
            const double nsPerPacket = run.GetAdjustedRealTime();  // time unit is ns
            auto *table = family == "PacketPath"              ? &path_
                          : family == "HandlePacketPath"      ? &handle_
                          : family == "PacketPathLatency10"   ? &latency_
                          : family == "MemcpyBaseline"        ? &baseline_
                          : family == "MemcpyWithPacketCalls" ? &calls_
                                                              : nullptr;
            if (table == nullptr) continue;
            if (median || medians_.count(family + "/" + run.run_name.args) == 0) (*table)[size] = nsPerPacket;
            if (median) medians_.insert(family + "/" + run.run_name.args);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (path_.empty() || baseline_.empty()) return;
        std::printf("\n%-8s %12s %12s %12s %10s %10s %7s %5s %12s\n", "payload", "path ns/pkt", "memcpy ns",
                    "+calls ns", "path GB/s", "memcpy GB/s", "ratio", "goal", "vs +calls");
        for (const auto &[size, pathNs] : path_) {
            const auto base = baseline_.find(size);
            if (base == baseline_.end()) continue;
            const double goal = size < 1316 ? 1.5 : 1.1;
            const double ratio = pathNs / base->second;
            const auto calls = calls_.find(size);
            const double callsNs = calls == calls_.end() ? 0 : calls->second;
            std::printf("%-8ld %12.2f %12.2f %12.2f %10.2f %10.2f %7.2f %5.1f %-6s %5.2f\n", size, pathNs, base->second,
                        callsNs, static_cast<double>(size) / pathNs, static_cast<double>(size) / base->second, ratio,
                        goal, ratio <= goal ? "met" : "MISSED", callsNs > 0 ? pathNs / callsNs : 0.0);
        }
        if (!handle_.empty()) {
            std::printf("\nper handle (tsrOpenDevice, a callback with a user pointer) beside the flat path\n");
            std::printf("%-8s %12s %12s %11s\n", "payload", "flat ns/pkt", "handle ns", "handle/flat");
            for (const auto &[size, handleNs] : handle_) {
                const auto path = path_.find(size);
                if (path == path_.end()) continue;
                std::printf("%-8ld %12.2f %12.2f %10.2fx\n", size, path->second, handleNs, handleNs / path->second);
            }
        }
        if (!latency_.empty()) {
            std::printf("\nwith setBatchLatency(10): the time-stamp counter read on every packet\n");
            std::printf("%-8s %12s %12s %12s %10s %10s\n", "payload", "path ns/pkt", "latency ns", "extra ns",
                        "vs path", "vs memcpy");
            for (const auto &[size, latencyNs] : latency_) {
                const auto path = path_.find(size);
                const auto base = baseline_.find(size);
                if (path == path_.end() || base == baseline_.end()) continue;
                std::printf("%-8ld %12.2f %12.2f %12.2f %9.2fx %9.2fx\n", size, path->second, latencyNs,
                            latencyNs - path->second, latencyNs / path->second, latencyNs / base->second);
            }
        }
        std::fflush(stdout);
    }

private:
    std::map<long, double> path_;
    std::map<long, double> handle_;
    std::map<long, double> latency_;
    std::map<long, double> baseline_;
    std::map<long, double> calls_;
    std::set<std::string> medians_;
};

}  // namespace
}  // namespace tsrbench

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tsrbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
