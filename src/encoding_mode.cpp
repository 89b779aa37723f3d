#include "encoding_mode.h"

#include "console.h"

namespace tsr {

std::int64_t readIntProperty(sdk::IStreamingEncodingMode *mode, sdk::FourCC id, std::int64_t initial) {
    std::int64_t value = initial;
    const HRESULT hr = mode->GetInt(id, &value);
    if (SUCCEEDED(hr)) return value;
    switch (id) {
        case sdk::kPropFrameRate: console::line("Unable to retrieve fps: ", hr); break;
        case sdk::kPropEntropy: console::line("Unable to retrieve cabac settings: ", hr); break;
        case sdk::kPropVideoBitrate:
            // The two codes a caller most likely meets, then the result itself.
            console::line(static_cast<HRESULT>(E_FAIL));
            console::line(static_cast<HRESULT>(E_INVALIDARG));
            console::line("Unable to retrieve bitrate: ", hr);
            break;
        default: break;
    }
    return value;
}

BOOL readFlagProperty(sdk::IStreamingEncodingMode *mode, sdk::FourCC id) {
    BOOL value = 0;
    mode->GetFlag(id, &value);
    return value;
}

}  // namespace tsr
