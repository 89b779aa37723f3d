// A transport-stream packet that hands out the same payload every time, for
// driving the capture sink directly on the calling thread.
#pragma once

#include "streaming_sdk.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace tsrbench {

// Payload bytes at a fixed place within a page (64 bytes in), so copies from
// them don't vary with where the heap happened to put them: a source that
// sits just below the destination modulo 4096 makes memcpy several times
// slower on x86, which would swamp what is measured.
class PagePayload {
public:
    static constexpr std::size_t kPage = 4096;

    // `offset`: where in its page the first byte lies.
    explicit PagePayload(std::size_t size, std::size_t offset = 64) : size_(size), offset_(offset % kPage) {
        const std::size_t span = (size + offset_ + kPage - 1) / kPage * kPage;
#ifdef _WIN32
        storage_.reset(static_cast<std::uint8_t *>(_aligned_malloc(span, kPage)));
#else
        storage_.reset(static_cast<std::uint8_t *>(std::aligned_alloc(kPage, span)));
#endif
        for (std::size_t i = 0; i < size; ++i) data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    std::uint8_t *data() const { return storage_.get() + offset_; }
    std::size_t size() const { return size_; }

private:
    struct Free {
#ifdef _WIN32
        void operator()(std::uint8_t *p) const { _aligned_free(p); }
#else
        void operator()(std::uint8_t *p) const { std::free(p); }
#endif
    };
    std::unique_ptr<std::uint8_t, Free> storage_;
    std::size_t size_;
    std::size_t offset_;
};

// Reference counts of one thread: the interlocked counting a real SDK does
// is the SDK's cost, not the library's.
class PlainCount {
public:
    ULONG add() { return ++refs_; }
    ULONG release() { return --refs_; }
    ULONG value() const { return refs_; }

private:
    ULONG refs_ = 1;
};

// Reference counts as a COM object shared between threads keeps them.
class InterlockedCount {
public:
    ULONG add() { return refs_.fetch_add(1) + 1; }
    ULONG release() { return refs_.fetch_sub(1) - 1; }
    ULONG value() const { return refs_.load(); }

private:
    std::atomic<ULONG> refs_{1};
};

template <typename Count>
class BasicFixedPacket final : public tsr::sdk::IStreamingTSPacket {
public:
    explicit BasicFixedPacket(std::size_t size) : payload_(size) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        *object = IsEqualGUID(riid, IID_IUnknown) ? this : nullptr;
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add(); }
    ULONG STDMETHODCALLTYPE Release() override { return refs_.release(); }
    LONG STDMETHODCALLTYPE GetPayloadSize() override { return static_cast<LONG>(payload_.size()); }
    HRESULT STDMETHODCALLTYPE GetPayloadBytes(std::uint8_t **bytes) override {
        if (bytes == nullptr) return E_POINTER;
        *bytes = payload_.data();
        return S_OK;
    }

    ULONG refs() const { return refs_.value(); }
    const PagePayload &payload() const { return payload_; }

private:
    PagePayload payload_;
    Count refs_;
};

// A benchmark or test drives one packet from one thread.
using FixedPacket = BasicFixedPacket<PlainCount>;
// What a real SDK hands over: a COM object that counts atomically.
using SharedPacket = BasicFixedPacket<InterlockedCount>;

}  // namespace tsrbench
