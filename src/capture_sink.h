// The sink installed on the attached device's streaming input: it batches
// transport-stream payloads for the host and logs three input events.
#pragma once

#include "sdk/streaming_sdk.h"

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

}  // namespace tsr
