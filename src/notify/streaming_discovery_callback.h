// The sink installed on the SDK's discovery object: attaches the first
// streaming device and tells the host of arrivals, removals and mode changes.
#pragma once

#include "sdk/streaming_sdk.h"

#include <cstdint>

namespace tsr {

class StreamingDiscoveryCallback final : public sdk::IStreamingDeviceNotificationCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE StreamingDeviceArrived(sdk::IStreamingDevice *device) override;
    HRESULT STDMETHODCALLTYPE StreamingDeviceRemoved(sdk::IStreamingDevice *device) override;
    HRESULT STDMETHODCALLTYPE StreamingDeviceModeChanged(sdk::IStreamingDevice *device, sdk::FourCC mode) override;
};

// The one notification sink; stateless and uncounted, like the capture sink.
StreamingDiscoveryCallback &discoverySink();

// 0 idle, 1 encoding, 2 stopping, 3 any other mode.
std::int32_t deviceModeNumber(sdk::FourCC mode);

}  // namespace tsr
