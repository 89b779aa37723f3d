// Reference counting shared by every SDK object the simulator hands out.
#pragma once

#include "core.h"

#include <atomic>
#include <memory>
#include <utility>

namespace sim::detail {

// Implements AddRef and Release for all the interfaces it derives from (one
// final overrider serves every IUnknown base) and counts the object among
// the simulator's live objects. The object keeps the simulator's shared
// state alive, so it stays usable after the Simulator is gone.
template <typename... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    ULONG references() const { return refs_.load(std::memory_order_acquire); }

protected:
    explicit ComObject(std::shared_ptr<Core> core, bool counted = true) : core_(std::move(core)), counted_(counted) {
        if (counted_) core_->objectCreated();
    }
    virtual ~ComObject() {
        if (counted_) core_->objectDestroyed();
    }

    const std::shared_ptr<Core> core_;

private:
    std::atomic<ULONG> refs_{1};
    const bool counted_;
};

}  // namespace sim::detail
