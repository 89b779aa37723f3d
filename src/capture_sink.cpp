#include "capture_sink.h"

#include "console.h"
#include "recorder_state.h"

namespace tsr {

StreamingCaptureCallback &captureSink() {
    static StreamingCaptureCallback sink;
    return sink;
}

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::QueryInterface(REFIID riid, void **object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(riid, sdk::IID_IStreamingH264InputCallback)) return E_NOINTERFACE;
    *object = static_cast<sdk::IStreamingH264InputCallback *>(this);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::H264TSPacketArrived(sdk::IStreamingTSPacket *packet) {
    if (packet == nullptr) return S_OK;
    packet->AddRef();
    const std::int32_t size = packet->GetPayloadSize();
    std::uint8_t *bytes = nullptr;
    packet->GetPayloadBytes(&bytes);
    recorder.batches.append(bytes, size);
    packet->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::InputConnectorScanningChanged() {
    console::line("InputConnectorScanningChanged!");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::InputConnectorChanged() {
    console::line("InputConnectorChanged!");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::VideoInputModeChanged() {
    console::line("VideoInputModeChanged!");
    return S_OK;
}

}  // namespace tsr
