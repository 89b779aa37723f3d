#include "discovery_object.h"

namespace sim::detail {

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
    core_->log(opName(Op::DiscoveryInstall));
    const auto fault = core_->faults().take(Op::DiscoveryInstall);
    if (fault && !fault->writeOutput) return fault->result;
    if (sink == nullptr) return fault ? fault->result : E_POINTER;
    core_->installSink(id_, sink);
    return fault ? fault->result : S_OK;
}

HRESULT STDMETHODCALLTYPE
DiscoveryObject::UninstallDeviceNotifications(sdk::IStreamingDeviceNotificationCallback *sink) {
    core_->log(opName(Op::DiscoveryUninstall));
    const auto fault = core_->faults().take(Op::DiscoveryUninstall);
    if (fault && !fault->writeOutput) return fault->result;
    const bool removed = core_->uninstallSinks(id_, sink);
    if (fault) return fault->result;
    return removed ? S_OK : E_INVALIDARG;
}

}  // namespace sim::detail
