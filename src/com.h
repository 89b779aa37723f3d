// The COM helpers the library uses: one holder of a reference, one owner of
// a BSTR, and the part every sink the library hands the SDK shares.
#pragma once

#include "platform.h"

namespace tsr {

// Holds one reference to a COM object and releases it.
template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller holds.
    explicit ComRef(Interface *adopted) : object_(adopted) {}
    ~ComRef() {
        if (object_ != nullptr) object_->Release();
    }
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;

    // For an out parameter. A failed call's output is never used or
    // released: call forget() after a failure.
    Interface **put() { return &object_; }
    void **putVoid() { return reinterpret_cast<void **>(&object_); }
    Interface *get() const { return object_; }
    Interface *operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void forget() { object_ = nullptr; }
    // Hands the reference to the caller.
    Interface *detach() {
        Interface *object = object_;
        object_ = nullptr;
        return object;
    }

private:
    Interface *object_ = nullptr;
};

// Owns a BSTR handed out by the SDK and frees it. A call that fails may
// leave it null, which reads as the empty string.
class Bstr {
public:
    Bstr() = default;
    ~Bstr() { SysFreeString(text_); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;

    BSTR *put() { return &text_; }
    BSTR get() const { return text_; }

private:
    BSTR text_ = nullptr;
};

// A sink the library implements for the SDK. It lives as long as the
// process and counts no references, since the SDK may call it at any time;
// it answers QueryInterface for its one interface only.
template <typename Interface, const IID &kInterfaceId>
class Sink : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) final {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (!IsEqualGUID(riid, kInterfaceId)) return E_NOINTERFACE;
        *object = static_cast<Interface *>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() final { return 1; }
    ULONG STDMETHODCALLTYPE Release() final { return 0; }
};

}  // namespace tsr
