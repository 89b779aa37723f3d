// Encoding-mode access shared by the settings and the report.
#pragma once

#include "sdk/streaming_sdk.h"

#include <utility>

namespace tsr {

// Holds one reference to an SDK object and releases it.
template <typename Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (object_ != nullptr) object_->Release();
    }
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;

    // For an out parameter. A failed call's output is never used or released.
    Interface **put() { return &object_; }
    Interface *get() const { return object_; }
    Interface *operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void forget() { object_ = nullptr; }

private:
    Interface *object_ = nullptr;
};

// The input's current encoding mode, or empty when it can't be had.
inline bool currentEncodingMode(sdk::IStreamingDeviceInput *input, ComRef<sdk::IStreamingEncodingMode> &mode) {
    if (FAILED(input->GetCurrentEncodingMode(mode.put()))) mode.forget();
    return static_cast<bool>(mode);
}

// A failed bitrate read is reported as the two codes a caller most likely
// meets, then the result itself.
void printBitrateReadFailure(HRESULT hr);

}  // namespace tsr
