// An encoding mode as the device hands it out: a snapshot of the device's
// current mode, or an editable copy that SetEncodingMode can apply.
#pragma once

#include "com_object.h"

#include <mutex>

namespace sim::detail {

// Lets the device recognise its own mode objects in SetEncodingMode.
extern const IID IID_SimEncodingMode;

class EncodingModeObject final : public ComObject<sdk::IStreamingMutableEncodingMode> {
public:
    EncodingModeObject(std::shared_ptr<Core> core, ModeConfig config, bool editable);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;

    HRESULT STDMETHODCALLTYPE GetName(BSTR *name) override;
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE GetDestWidth() override;
    ULONG STDMETHODCALLTYPE GetDestHeight() override;
    HRESULT STDMETHODCALLTYPE GetFlag(FourCC id, BOOL *value) override;
    HRESULT STDMETHODCALLTYPE GetInt(FourCC id, std::int64_t *value) override;
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateMutableClone(sdk::IStreamingMutableEncodingMode **copy) override;

    HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved17() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFlag(FourCC id, BOOL value) override;
    HRESULT STDMETHODCALLTYPE SetInt(FourCC id, std::int64_t value) override;

    ModeConfig config() const;

private:
    mutable std::mutex mutex_;
    ModeConfig config_;
    const bool editable_;
};

// A BSTR holding `text`.
BSTR makeBstr(const std::u16string &text);

}  // namespace sim::detail
