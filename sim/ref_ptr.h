// Holds one reference to a COM object.
#pragma once

#include <utility>

namespace sim::detail {

template <typename T>
class RefPtr {
public:
    RefPtr() = default;
    // Adopts a reference the caller already holds.
    static RefPtr adopt(T *object) {
        RefPtr ref;
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own.
    static RefPtr share(T *object) {
        if (object != nullptr) object->AddRef();
        return adopt(object);
    }
    RefPtr(const RefPtr &other) : object_(other.object_) {
        if (object_ != nullptr) object_->AddRef();
    }
    RefPtr(RefPtr &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    RefPtr &operator=(RefPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~RefPtr() {
        if (object_ != nullptr) object_->Release();
    }

    T *get() const { return object_; }
    T *operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    T *detach() { return std::exchange(object_, nullptr); }

private:
    T *object_ = nullptr;
};

}  // namespace sim::detail
