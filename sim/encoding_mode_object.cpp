#include "encoding_mode_object.h"

#include "mode_rules.h"

namespace sim::detail {

// {6B1C0E52-9A43-4F0D-8C5E-2F7A9D3B1E64}
const IID IID_SimEncodingMode = {0x6B1C0E52, 0x9A43, 0x4F0D, {0x8C, 0x5E, 0x2F, 0x7A, 0x9D, 0x3B, 0x1E, 0x64}};

BSTR makeBstr(const std::u16string &text) {
    static_assert(sizeof(OLECHAR) == sizeof(char16_t), "OLECHAR is UTF-16");
    return SysAllocStringLen(reinterpret_cast<const OLECHAR *>(text.data()), static_cast<UINT>(text.size()));
}

EncodingModeObject::EncodingModeObject(std::shared_ptr<Core> core, ModeConfig config, bool editable)
    : ComObject(std::move(core)), config_(std::move(config)), editable_(editable) {}

HRESULT STDMETHODCALLTYPE EncodingModeObject::QueryInterface(REFIID riid, void **object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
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
    core_->log(opName(Op::ModeName));
    if (name == nullptr) return E_POINTER;
    const auto fault = core_->faults().take(Op::ModeName);
    if (fault && !fault->writeOutput) return fault->result;
    *name = makeBstr(config().name);
    return fault ? fault->result : S_OK;
}

ULONG STDMETHODCALLTYPE EncodingModeObject::GetDestWidth() {
    core_->log("ModeDestWidth");
    return config().width;
}

ULONG STDMETHODCALLTYPE EncodingModeObject::GetDestHeight() {
    core_->log("ModeDestHeight");
    return config().height;
}

HRESULT STDMETHODCALLTYPE EncodingModeObject::GetFlag(FourCC id, BOOL *value) {
    core_->log(std::string(opName(Op::ModeGetFlag)) + " " + fourccText(id));
    if (value == nullptr) return E_POINTER;
    const auto fault = core_->faults().take(Op::ModeGetFlag, id);
    if (fault && !fault->writeOutput) return fault->result;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = config_.flags.find(id);
    if (it == config_.flags.end()) return fault ? fault->result : E_INVALIDARG;
    *value = it->second;
    return fault ? fault->result : S_OK;
}

HRESULT STDMETHODCALLTYPE EncodingModeObject::GetInt(FourCC id, std::int64_t *value) {
    core_->log(std::string(opName(Op::ModeGetInt)) + " " + fourccText(id));
    if (value == nullptr) return E_POINTER;
    const auto fault = core_->faults().take(Op::ModeGetInt, id);
    if (fault && !fault->writeOutput) return fault->result;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = config_.ints.find(id);
    if (it == config_.ints.end()) return fault ? fault->result : E_INVALIDARG;
    *value = it->second;
    return fault ? fault->result : S_OK;
}

HRESULT STDMETHODCALLTYPE EncodingModeObject::CreateMutableClone(sdk::IStreamingMutableEncodingMode **copy) {
    core_->log(opName(Op::ModeCreateCopy));
    if (copy == nullptr) return E_POINTER;
    const auto fault = core_->faults().take(Op::ModeCreateCopy);
    if (fault && !fault->writeOutput) return fault->result;
    *copy = new EncodingModeObject(core_, config(), true);
    return fault ? fault->result : S_OK;
}

HRESULT STDMETHODCALLTYPE EncodingModeObject::SetFlag(FourCC id, BOOL value) {
    core_->log(std::string(opName(Op::CopySetFlag)) + " " + fourccText(id) + " " + std::to_string(value));
    const auto fault = core_->faults().take(Op::CopySetFlag, id);
    if (!editable_) return fault ? fault->result : E_UNEXPECTED;
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault) {
        if (fault->writeOutput) config_.flags[id] = value != 0 ? 1 : 0;
        return fault->result;
    }
    const HRESULT hr = checkFlag(config_, id, value);
    if (SUCCEEDED(hr)) config_.flags[id] = value != 0 ? 1 : 0;
    return hr;
}

HRESULT STDMETHODCALLTYPE EncodingModeObject::SetInt(FourCC id, std::int64_t value) {
    core_->log(std::string(opName(Op::CopySetInt)) + " " + fourccText(id) + " " + std::to_string(value));
    const auto fault = core_->faults().take(Op::CopySetInt, id);
    if (!editable_) return fault ? fault->result : E_UNEXPECTED;
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault) {
        if (fault->writeOutput) config_.ints[id] = value;
        return fault->result;
    }
    const HRESULT hr = checkInt(config_, id, value);
    if (SUCCEEDED(hr)) config_.ints[id] = value;
    return hr;
}

}  // namespace sim::detail
