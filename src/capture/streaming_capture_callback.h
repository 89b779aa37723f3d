// The sink installed on the attached device's streaming input: it batches
// transport-stream payloads for the host and logs three input events.
#pragma once

#include "sdk/streaming_sdk.h"

#include <cstdint>

namespace tsr {

class StreamingCaptureCallback final : public sdk::IStreamingH264InputCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored3() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored4() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE H264TSPacketArrived(sdk::IStreamingTSPacket *packet) override;
    HRESULT STDMETHODCALLTYPE InputConnectorScanningChanged() override;
    HRESULT STDMETHODCALLTYPE InputConnectorChanged() override;
    HRESULT STDMETHODCALLTYPE VideoInputModeChanged() override;
};

// The one capture sink. It has no state and counts no references, so one
// object serves every device that is ever attached.
StreamingCaptureCallback &captureSink();

// Appends one payload to the batch buffer, handing the buffer to the host
// first when the payload would fill it. Payloads of kPacketBufferSize bytes
// or more go to the host whole, after what is buffered. Negative sizes, null
// payloads and packets arriving while there is no buffer are dropped.
void appendPayload(const std::uint8_t *bytes, std::int32_t size);

// Hands what the buffer holds to the host. Caller holds bufferMutex.
void flushBufferLocked();

}  // namespace tsr
