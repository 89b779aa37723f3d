// The sink installed on the attached device's streaming input: it hands
// transport-stream payloads to its batch buffer and logs three input events.
// The packet path runs through here and the buffer alone.
#pragma once

#include "batch_buffer.h"
#include "com.h"
#include "streaming_sdk.h"

namespace tsr {

// One object serves every device that is ever attached.
class StreamingCaptureCallback final
    : public Sink<sdk::IStreamingH264InputCallback, sdk::IID_IStreamingH264InputCallback> {
public:
    explicit StreamingCaptureCallback(BatchBuffer &batches) : batches_(batches) {}
    StreamingCaptureCallback(const StreamingCaptureCallback &) = delete;
    StreamingCaptureCallback &operator=(const StreamingCaptureCallback &) = delete;

    HRESULT STDMETHODCALLTYPE H264NotificationIgnored3() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored4() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE H264TSPacketArrived(sdk::IStreamingTSPacket *packet) override;
    HRESULT STDMETHODCALLTYPE InputConnectorScanningChanged() override;
    HRESULT STDMETHODCALLTYPE InputConnectorChanged() override;
    HRESULT STDMETHODCALLTYPE VideoInputModeChanged() override;

private:
    BatchBuffer &batches_;
};

}  // namespace tsr
