/*
 * Connects a client's discovery object to Core's list of notification sinks. Each object draws an
 * id at construction and passes it with every install and uninstall, which keeps its sinks apart
 * from those of other discovery objects.
 */
#include "discovery_object.h"

#include "call_guard.h"

namespace sim::detail {

// id_ must read the member core_, since the parameter has already been moved into the base.
DiscoveryObject::DiscoveryObject(std::shared_ptr<Core> core)
    : ComObject(std::move(core)), id_(core_->newDiscoveryId()) {}

HRESULT STDMETHODCALLTYPE DiscoveryObject::QueryInterface(REFIID riid, void **object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, sdk::IID_IStreamingDiscovery)) return E_NOINTERFACE;
    *object = static_cast<sdk::IStreamingDiscovery *>(this);
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DiscoveryObject::InstallDeviceNotifications(sdk::IStreamingDeviceNotificationCallback *sink) {
    const CallGuard call(*core_, Op::DiscoveryInstall);
    if (call.failsBeforeWork()) return call.result();
    if (sink == nullptr) return call.result(E_POINTER);
    core_->installSink(id_, sink);
    return call.result();
}

HRESULT STDMETHODCALLTYPE
DiscoveryObject::UninstallDeviceNotifications(sdk::IStreamingDeviceNotificationCallback *sink) {
    const CallGuard call(*core_, Op::DiscoveryUninstall);
    if (call.failsBeforeWork()) return call.result();
    // A false from Core becomes E_INVALIDARG.
    return call.result(core_->uninstallSinks(id_, sink) ? S_OK : E_INVALIDARG);
}

}  // namespace sim::detail
