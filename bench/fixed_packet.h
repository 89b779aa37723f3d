// A transport-stream packet that hands out the same payload every time, for
// driving the capture sink directly on the calling thread.
#pragma once

#include "sdk/streaming_sdk.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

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
        storage_.reset(static_cast<std::uint8_t *>(std::aligned_alloc(kPage, span)));
        for (std::size_t i = 0; i < size; ++i) data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    std::uint8_t *data() const { return storage_.get() + offset_; }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(std::uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> storage_;
    std::size_t size_;
    std::size_t offset_;
};

class FixedPacket final : public sdk::IStreamingTSPacket {
public:
    explicit FixedPacket(std::size_t size) : payload_(size) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
        if (object == nullptr) return E_POINTER;
        *object = IsEqualGUID(riid, IID_IUnknown) ? this : nullptr;
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // Plain counts: a benchmark or test drives one packet from one thread,
    // and the interlocked counting a real SDK does is the SDK's cost, not the
    // library's.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    LONG STDMETHODCALLTYPE GetPayloadSize() override { return static_cast<LONG>(payload_.size()); }
    HRESULT STDMETHODCALLTYPE GetPayloadBytes(std::uint8_t **bytes) override {
        if (bytes == nullptr) return E_POINTER;
        *bytes = payload_.data();
        return S_OK;
    }

    ULONG refs() const { return refs_; }
    const PagePayload &payload() const { return payload_; }

private:
    PagePayload payload_;
    ULONG refs_ = 1;
};

}  // namespace tsrbench
