// A stand-in device input answers E_NOTIMPL to everything it does not
// model, so it spells out only what it does (IUnknown and SetCallback
// always; start and stop where it captures).
#pragma once

#include "streaming_sdk.h"

namespace tsrbench {

struct InputStub : tsr::sdk::IStreamingDeviceInput {
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentVideoInputMode(tsr::sdk::FourCC *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentEncodingMode(tsr::sdk::IStreamingEncodingMode **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetEncodingMode(tsr::sdk::IStreamingMutableEncodingMode *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StartCapture() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopCapture() override { return E_NOTIMPL; }
};

}  // namespace tsrbench
