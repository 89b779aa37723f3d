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

// Reads integer property `id` of the mode, starting from `initial`, which a
// read that fails without writing leaves as it is. A failed read of the
// frame rate, the entropy coding or the video bitrate prints its line(s)
// before the caller prints the value; other failures pass in silence.
std::int64_t readIntProperty(sdk::IStreamingEncodingMode *mode, sdk::FourCC id, std::int64_t initial);

// Reads boolean property `id`, starting from 0; a failure is not printed.
BOOL readFlagProperty(sdk::IStreamingEncodingMode *mode, sdk::FourCC id);

// The entropy coding is CABAC unless the value says CAVLC.
constexpr bool isCabac(std::int64_t entropy) { return entropy != sdk::kEntropyCavlc; }

}  // namespace tsr
