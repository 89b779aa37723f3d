/*
 * Holds one encoding mode's settings as a COM object, either a read-only snapshot or an editable
 * copy. A client reads a device's mode, calls CreateMutableClone, changes the copy with SetFlag
 * and SetInt, and passes it to Device::SetEncodingMode, which reads it back through config.
 * Nothing reaches the device before that last step, and mutex_ guards the settings throughout.
 */
#include "encoding_mode_object.h"

#include "call_guard.h"
#include "mode_rules.h"

namespace sim::detail {

// {6B1C0E52-9A43-4F0D-8C5E-2F7A9D3B1E64}
const IID IID_SimEncodingMode = {0x6B1C0E52, 0x9A43, 0x4F0D, {0x8C, 0x5E, 0x2F, 0x7A, 0x9D, 0x3B, 0x1E, 0x64}};

// The length is passed explicitly, so embedded null characters survive. The caller owns the string
// and frees it with SysFreeString.
BSTR makeBstr(const std::u16string &text) {
    static_assert(sizeof(OLECHAR) == sizeof(char16_t), "OLECHAR is UTF-16");
    return SysAllocStringLen(reinterpret_cast<const OLECHAR *>(text.data()), static_cast<UINT>(text.size()));
}

EncodingModeObject::EncodingModeObject(std::shared_ptr<Core> core, ModeConfig config, bool editable)
    : ComObject(std::move(core)), config_(std::move(config)), editable_(editable) {}

HRESULT STDMETHODCALLTYPE EncodingModeObject::QueryInterface(REFIID riid, void **object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Read-only objects answer as the mutable interface too; the setters refuse them through
    // editable_. The private IID is how Device::SetEncodingMode recognises these objects.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_SimEncodingMode)) {
        *object = static_cast<sdk::IStreamingMutableEncodingMode *>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ModeConfig EncodingModeObject::config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

HRESULT STDMETHODCALLTYPE EncodingModeObject::GetName(BSTR *name) {
    const CallGuard call(*core_, Op::ModeName, name);
    if (call.failsBeforeWork()) return call.result();
    *name = makeBstr(config().name);
    return call.result();
}

// Returns a plain number with no HRESULT to carry a fault, so the call is only logged.
ULONG STDMETHODCALLTYPE EncodingModeObject::GetDestWidth() {
    core_->log("ModeDestWidth");
    return config().width;
}

ULONG STDMETHODCALLTYPE EncodingModeObject::GetDestHeight() {
    core_->log("ModeDestHeight");
    return config().height;
}

HRESULT STDMETHODCALLTYPE EncodingModeObject::GetFlag(FourCC id, BOOL *value) {
    const CallGuard call(*core_, Op::ModeGetFlag, id, value);
    if (call.failsBeforeWork()) return call.result();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = config_.flags.find(id);
    // A property the mode doesn't have is an error, not a zero.
    if (it == config_.flags.end()) return call.result(E_INVALIDARG);
    *value = it->second;
    return call.result();
}

HRESULT STDMETHODCALLTYPE EncodingModeObject::GetInt(FourCC id, std::int64_t *value) {
    const CallGuard call(*core_, Op::ModeGetInt, id, value);
    if (call.failsBeforeWork()) return call.result();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = config_.ints.find(id);
    if (it == config_.ints.end()) return call.result(E_INVALIDARG);
    *value = it->second;
    return call.result();
}

// The copy is editable even when this object isn't, and later changes to either leave the other
// alone.
HRESULT STDMETHODCALLTYPE EncodingModeObject::CreateMutableClone(sdk::IStreamingMutableEncodingMode **copy) {
    const CallGuard call(*core_, Op::ModeCreateCopy, copy);
    if (call.failsBeforeWork()) return call.result();
    *copy = new EncodingModeObject(core_, config(), true);
    return call.result();
}

HRESULT STDMETHODCALLTYPE EncodingModeObject::SetFlag(FourCC id, BOOL value) {
    const CallGuard call(*core_, Op::CopySetFlag, id, std::int64_t{value});
    // Tested before failsBeforeWork, so a read-only object is refused ahead of that check.
    if (!editable_) return call.result(E_UNEXPECTED);
    if (call.failsBeforeWork()) return call.result();
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed call that takes effect anyway skips the device's checks.
    const HRESULT hr = call.faulted() ? S_OK : checkFlag(config_, id, value);
    // Any nonzero value is stored as 1, so setting 5 reads back as 1.
    if (SUCCEEDED(hr)) config_.flags[id] = value != 0 ? 1 : 0;
    return call.result(hr);
}

HRESULT STDMETHODCALLTYPE EncodingModeObject::SetInt(FourCC id, std::int64_t value) {
    const CallGuard call(*core_, Op::CopySetInt, id, value);
    if (!editable_) return call.result(E_UNEXPECTED);
    if (call.failsBeforeWork()) return call.result();
    // One lock covers check and store, so the value is judged against the very settings it joins.
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed call that takes effect anyway skips the device's checks.
    const HRESULT hr = call.faulted() ? S_OK : checkInt(config_, id, value);
    if (SUCCEEDED(hr)) config_.ints[id] = value;
    return call.result(hr);
}

}  // namespace sim::detail
