#include "class_factory.h"

#include "call_guard.h"
#include "discovery_object.h"

namespace sim::detail {

// The factory is not an SDK object of the device, so it is not counted.
ClassFactory::ClassFactory(std::shared_ptr<Core> core) : ComObject(std::move(core), false) {}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID riid, void **object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory *>(this);
    AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown *outer, REFIID riid, void **object) {
    const CallGuard call(*core_, Op::FactoryCreate, object);
    if (call.failsBeforeWork()) return call.result();
    *object = nullptr;
    if (outer != nullptr) return call.result(CLASS_E_NOAGGREGATION);
    const auto discovery = RefPtr<DiscoveryObject>::adopt(new DiscoveryObject(core_));
    return call.result(discovery->QueryInterface(riid, object));
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock) {
    if (lock) {
        ++locks_;
    } else {
        --locks_;
    }
    return S_OK;
}

}  // namespace sim::detail
