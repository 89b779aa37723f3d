/*
 * Takes the capture notifications of a streaming input: packet payloads are appended to a batch
 * buffer in the order they arrive, and each connector or mode event becomes one console line.
 */
#include "capture_sink.h"

#include "console.h"

namespace tsr {

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::H264TSPacketArrived(sdk::IStreamingTSPacket *packet) {
    if (packet == nullptr) return S_OK;
    // The reference is held until append() has returned, since `bytes` comes from the packet.
    packet->AddRef();
    const std::int32_t size = packet->GetPayloadSize();
    std::uint8_t *bytes = nullptr;
    packet->GetPayloadBytes(&bytes);
    batches_.append(bytes, size);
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
