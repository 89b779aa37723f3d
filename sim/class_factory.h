// The class object of the discovery class.
#pragma once

#include "com_object.h"

#include <atomic>

namespace sim::detail {

// Makes discovery objects for COM clients and keeps a balance of server locks apart from its
// reference count, so a lock alone does not keep the factory alive.
class ClassFactory final : public ComObject<IClassFactory> {
public:
    explicit ClassFactory(std::shared_ptr<Core> core);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    int locks() const { return locks_.load(); }

private:
    std::atomic<int> locks_{0};
};

}  // namespace sim::detail
