// The SDK's discovery object: installs and removes notification sinks.
#pragma once

#include "com_object.h"

namespace sim::detail {

class DiscoveryObject final : public ComObject<sdk::IStreamingDiscovery> {
public:
    explicit DiscoveryObject(std::shared_ptr<Core> core);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    HRESULT STDMETHODCALLTYPE InstallDeviceNotifications(sdk::IStreamingDeviceNotificationCallback *sink) override;
    // A null sink removes every sink installed through this object. Sinks
    // still installed when the object is released stay installed, as they
    // would with a driver that keeps them until told otherwise.
    HRESULT STDMETHODCALLTYPE UninstallDeviceNotifications(sdk::IStreamingDeviceNotificationCallback *sink) override;

private:
    const std::uint64_t id_;
};

}  // namespace sim::detail
