/*
 * Takes packets from the SDK and gathers their payloads in one shared buffer for the host.
 * H264TSPacketArrived() passes each payload to appendPayload(), which flushes when the buffer
 * would fill. The host callback runs with bufferMutex held, which keeps batches in order, so a
 * callback must not come back for that mutex.
 */
#include "capture/streaming_capture_callback.h"

#include "recorder/console.h"
#include "recorder/recorder_state.h"

#include <cstring>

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
    // No AddRef is needed: the sink is a static object and its count a constant.
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingCaptureCallback::H264TSPacketArrived(sdk::IStreamingTSPacket *packet) {
    if (packet == nullptr) return S_OK;
    packet->AddRef();
    const std::int32_t size = packet->GetPayloadSize();
    std::uint8_t *bytes = nullptr;
    // The result is ignored: if the call leaves bytes null, appendPayload() drops the payload.
    packet->GetPayloadBytes(&bytes);
    appendPayload(bytes, size);
    // Released only now, because the bytes had to stay readable until appendPayload() was done
    // with them.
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

namespace {
void handToHost(const std::uint8_t *bytes, std::int32_t size) {
    if (const TsPacketCallback callback = tsPacketCallback.load(std::memory_order_acquire)) callback(bytes, size);
}
}  // namespace

void flushBufferLocked() {
    if (packetBuffer == nullptr || packetBufferFill == 0) return;
    handToHost(packetBuffer, packetBufferFill);
    // Cleared even when no callback was set, so those bytes are discarded.
    packetBufferFill = 0;
}

void appendPayload(const std::uint8_t *bytes, std::int32_t size) {
    if (size <= 0 || bytes == nullptr) return;
    std::lock_guard<std::mutex> lock(bufferMutex);
    if (packetBuffer == nullptr) return;
    if (size >= kPacketBufferSize) {
        flushBufferLocked();
        handToHost(bytes, size);
        return;
    }
    // Both are below kPacketBufferSize, so the sum cannot overflow.
    if (packetBufferFill + size >= kPacketBufferSize) flushBufferLocked();
    // Always fits: either the sum was below kPacketBufferSize, or the flush set the fill to 0 and
    // size alone is below it.
    std::memcpy(packetBuffer + packetBufferFill, bytes, static_cast<std::size_t>(size));
    packetBufferFill += size;
}

}  // namespace tsr
