// Reads its input as a sequence of recorder operations (packets of any size,
// null payloads, start, stop, shutdown, init, callback swaps, batch latency
// bounds and the passing of time on a clock of its own), runs them
// against the library, and checks that the host received exactly the batches
// a model of the packet path says it should: same callbacks, same bytes, in
// the same order. Packets go straight to the capture sink on this thread.
#include "batch_clock.h"
#include "console.h"
#include "recorder_state.h"
#include "simulator.h"
#include "streaming_sdk.h"
#include "tsrecorder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <streambuf>
#include <vector>

namespace {

constexpr std::int32_t kBuffer = 131072;

// The input, read a little at a time; zeros once it is used up.
class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | static_cast<std::uint32_t>(u16()) << 16; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "packet_ops_fuzzer: %s\n", what);
    std::abort();
}

constexpr std::size_t kPatternStart = 1 << 20;
constexpr std::int32_t kMaxPayload = kBuffer + (0xFFFF << 3) + 1;

const std::uint8_t *pattern() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kPatternStart + static_cast<std::size_t>(kMaxPayload));
        std::uint32_t x = 12345;
        for (auto &v : b) {
            x = x * 1664525u + 1013904223u;
            v = static_cast<std::uint8_t>(x >> 24);
        }
        return b;
    }();
    return bytes.data();
}

// A packet reporting any size, with a real payload behind every positive
// size (a real SDK's payload is as long as it says) or a null pointer.
class FuzzPacket final : public tsr::sdk::IStreamingTSPacket {
public:
    FuzzPacket(std::int32_t reported, bool nullPayload, std::uint8_t seed) : reported_(reported), null_(nullPayload) {
        if (reported > 0 && !nullPayload) {
            // A slice of a pattern that differs from packet to packet, so
            // order shows; copied rather than computed, which keeps the
            // instrumented per-byte loops out of the fuzzer's time.
            const std::uint8_t *from =
                pattern() + (seed * 4099u + static_cast<std::uint32_t>(reported)) % kPatternStart;
            bytes_.assign(from, from + reported);
        }
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        if (refs_ <= 1) fail("a packet was released more often than referenced");
        return static_cast<ULONG>(--refs_);
    }
    LONG STDMETHODCALLTYPE GetPayloadSize() override { return reported_; }
    HRESULT STDMETHODCALLTYPE GetPayloadBytes(std::uint8_t **bytes) override {
        if (bytes == nullptr) return E_POINTER;
        // With a size of zero or less, one past the end of a real byte: the
        // library must not read it, and AddressSanitizer says so if it does.
        *bytes = null_ ? nullptr : bytes_.empty() ? edge_ + 1 : bytes_.data();
        return S_OK;
    }
    int refs() const { return refs_; }
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }
    bool nullPayload() const { return null_; }
    std::int32_t reported() const { return reported_; }

private:
    std::int32_t reported_;
    bool null_;
    std::vector<std::uint8_t> bytes_;
    std::uint8_t edge_[1] = {0};
    int refs_ = 1;
};

struct Batch {
    int callback;  // 1 or 2
    std::vector<std::uint8_t> bytes;
    bool operator==(const Batch &other) const { return callback == other.callback && bytes == other.bytes; }
};

std::vector<Batch> received;
void hostA(const unsigned char *data, std::int32_t size) { received.push_back({1, {data, data + size}}); }
void hostB(const unsigned char *data, std::int32_t size) { received.push_back({2, {data, data + size}}); }

// The clock the latency bound reads: microseconds the input moves on, and
// a fast counter at three ticks each, so its calibrated rate is exact and
// its verdicts are the precise clock's.
std::int64_t now = 0;
std::int64_t precise() { return now; }
std::int64_t frequency() { return 1000000; }
std::int64_t fast() { return 3 * now + 77; }
const tsr::ClockSource kFuzzClock{precise, frequency, fast};

// What the library should do with each operation, on its own terms.
class Model {
public:
    void init() {
        if (started_) flush();  // a second start ends the first, handing over its tail
        started_ = true;
        buffered_.clear();
        timed_ = false;
        hasBuffer_ = true;
    }
    void latency(std::int32_t milliseconds) {
        if (milliseconds >= 0) latency_ = milliseconds;
    }
    void shutdown() {
        if (!started_) return;
        flush();
        started_ = false;
        hasBuffer_ = false;
    }
    void stop() { flush(); }  // the device stays attached once it arrived
    void callback(int which) { callback_ = which; }
    void packet(const FuzzPacket &p) {
        if (p.reported() <= 0 || p.nullPayload() || !hasBuffer_) return;
        const auto size = static_cast<std::size_t>(p.reported());
        if (p.reported() >= kBuffer) {
            flush();
            hand(p.bytes());
            return;
        }
        // Under a bound, held bytes as old as it go first; the batch this
        // packet joins or starts is timed from its first packet under one.
        if (latency_ > 0) {
            if (buffered_.size() + size >= static_cast<std::size_t>(kBuffer) ||
                (timed_ && now - start_ >= std::int64_t{latency_} * 1000))
                flush();
            if (!timed_) {
                timed_ = true;
                start_ = now;
            }
        }
        if (buffered_.size() + size >= static_cast<std::size_t>(kBuffer)) flush();
        buffered_.insert(buffered_.end(), p.bytes().begin(), p.bytes().end());
    }
    const std::vector<Batch> &expected() const { return expected_; }
    void clear() { expected_.clear(); }

private:
    void flush() {
        timed_ = false;
        if (!hasBuffer_ || buffered_.empty()) return;
        hand(buffered_);
        buffered_.clear();
    }
    void hand(const std::vector<std::uint8_t> &bytes) {
        if (callback_ != 0) expected_.push_back({callback_, bytes});
    }

    bool started_ = false;
    bool hasBuffer_ = false;
    int callback_ = 1;
    std::int32_t latency_ = 0;
    bool timed_ = false;
    std::int64_t start_ = 0;
    std::vector<std::uint8_t> buffered_;
    std::vector<Batch> expected_;
};

// The simulated encoder with one device; it lives for the whole run.
sim::Simulator &encoder() {
    static sim::Simulator *instance = [] {
        auto *e = new sim::Simulator();
        e->registerClass();
        e->addDevice();
        return e;
    }();
    return *instance;
}

void initAndAttach(Model &model) {
    if (initRecorders() != 1) fail("initRecorders failed");
    encoder().waitIdle();  // the device is announced and attached
    if (tsr::recorder.attachedInput.load() == nullptr) fail("the device was not attached");
    model.init();
}

std::int32_t pickSize(Reader &in) {
    switch (in.u8() % 8) {
        case 0: return -1 - static_cast<std::int32_t>(in.u16());
        case 1: return static_cast<std::int32_t>(in.u32() | 0x80000000u);  // any negative
        case 2: return 0;
        case 3: return 1 + in.u8();
        case 4: return 1 + in.u16() % 4096;
        case 5: return kBuffer - 1 - in.u16() % 1024;                          // just below the threshold
        case 6: return kBuffer + in.u16() % 1024;                              // at or just above it
        default: return kBuffer + (static_cast<std::int32_t>(in.u16()) << 3);  // up to ~650 KB
    }
}

// The library's console lines ("Dropped ... bytes of capture that arrived
// after shutdownRecorders", ...) are expected here by the thousand and say
// nothing about a fault: they go nowhere, as in the unit tests.
class Discard final : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize count) override { return count; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static Discard discard;
    tsr::console::swapBuffer(&discard);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Reader in(data, size);
    Model model;
    received.clear();
    now = 0;
    setBatchLatency(0);
    tsr::recorder.batches.useClock(&kFuzzClock);
    setMPEG2TSPacketCallback(hostA);
    encoder();
    initAndAttach(model);

    for (int ops = 0; !in.done() && ops < 256; ++ops) {
        switch (in.u8() % 10) {
            case 0:
            case 1:
            case 2: {
                const std::int32_t reported = pickSize(in);
                const std::uint8_t flags = in.u8();
                FuzzPacket packet(reported, (flags & 1) != 0, in.u8());
                tsr::recorder.captureCallback.H264TSPacketArrived(&packet);
                if (packet.refs() != 1) fail("a packet reference was kept or lost");
                model.packet(packet);
                break;
            }
            case 3:
                if (startCapture() != S_OK) fail("startCapture failed");
                break;
            case 4:
                if (stopCapture() != S_OK) fail("stopCapture failed");
                model.stop();
                break;
            case 5:
                shutdownRecorders();
                model.shutdown();
                break;
            case 6: initAndAttach(model); break;
            case 8: now += std::int64_t{in.u16()} * 4; break;  // up to a quarter of a second
            case 9: {
                // Mostly a bound of up to 50 ms, sometimes none or a negative one.
                const std::uint8_t pick = in.u8();
                const std::int32_t milliseconds = pick < 32 ? 0 : pick < 48 ? -1 - pick : pick % 51;
                if (setBatchLatency(milliseconds) != (milliseconds >= 0 ? 1 : 0)) fail("setBatchLatency's result");
                model.latency(milliseconds);
                break;
            }
            default: {
                const int which = in.u8() % 3;
                setMPEG2TSPacketCallback(which == 0 ? nullptr : which == 1 ? hostA : hostB);
                model.callback(which);
                break;
            }
        }
    }
    shutdownRecorders();
    model.shutdown();
    encoder().waitIdle();
    stopCapture();  // leave the device idle for the next input; no buffer, nothing handed over
    model.stop();

    if (received.size() != model.expected().size()) fail("the host received a different number of batches");
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (!(received[i] == model.expected()[i])) fail("a batch differs from the one the library should send");
    }
    return 0;
}
