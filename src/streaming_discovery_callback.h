// The sink installed on the SDK's discovery object: attaches the first
// streaming device and tells the host of arrivals, removals and mode changes.
// It counts no references: the library never frees a sink the SDK may call.
#pragma once

#include "com.h"
#include "streaming_sdk.h"

#include <atomic>
#include <cstdint>

namespace tsr {

class StreamingDiscoveryCallback final
    : public Sink<sdk::IStreamingDeviceNotificationCallback, sdk::IID_IStreamingDeviceNotificationCallback> {
public:
    HRESULT STDMETHODCALLTYPE StreamingDeviceArrived(sdk::IStreamingDevice *device) override;
    HRESULT STDMETHODCALLTYPE StreamingDeviceRemoved(sdk::IStreamingDevice *device) override;
    HRESULT STDMETHODCALLTYPE StreamingDeviceModeChanged(sdk::IStreamingDevice *device, sdk::FourCC mode) override;

    // Only the sink of the running discovery passes notifications on: from
    // just before it is installed until shutdown begins. Others (a sink the
    // SDK kept when its removal failed, or any sink while the library is
    // shut down) swallow them.
    void setCurrent(bool current) { current_.store(current); }
    bool current() const { return current_.load(); }

    // The sink retired before this one, once this one is retired: they stay
    // listed for as long as the process runs.
    StreamingDiscoveryCallback *retiredBefore = nullptr;

private:
    std::atomic<bool> current_{false};
};

// The sink the running discovery uses, or the next one will. One object
// serves every discovery whose removal succeeded; null only when a new one
// was needed and the heap had none.
StreamingDiscoveryCallback *currentDiscoveryCallback();
// The SDK may still hold the sink (its install or removal failed): the next
// discovery gets a new one. The old one is never freed, as the SDK may call
// it until the process ends.
void retireDiscoveryCallback();

// 0 idle, 1 encoding, 2 stopping, 3 any other mode.
std::int32_t deviceModeNumber(sdk::FourCC mode);

}  // namespace tsr
