/*
 * Takes each packet the SDK delivers and appends its payload to the batch buffer, while the
 * connector and input-mode events only log a fixed line. The handlers return S_OK whatever
 * happened.
 */
#include "streaming_capture_callback.h"

#include "console.h"
#include "console_lines.h"

namespace tsr {

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::H264TSPacketArrived(sdk::IStreamingTSPacket *packet) {
    if (packet == nullptr) return S_OK;
    // Keeps the packet, and so its payload pointer, alive until append has returned.
    packet->AddRef();
    const std::int32_t size = packet->GetPayloadSize();
    std::uint8_t *bytes = nullptr;
    packet->GetPayloadBytes(&bytes);
    batches_.append(bytes, size);
    packet->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::InputConnectorScanningChanged() {
    console::line(lines::kInputConnectorScanningChanged);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::InputConnectorChanged() {
    console::line(lines::kInputConnectorChanged);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::VideoInputModeChanged() {
    console::line(lines::kVideoInputModeChanged);
    return S_OK;
}

}  // namespace tsr
