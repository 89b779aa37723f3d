#include "streaming_discovery_callback.h"

#include "console.h"
#include "console_lines.h"
#include "device_claims.h"
#include "narrow_name.h"
#include "recorder_state.h"

#include <new>

namespace tsr {

namespace {

// The device's name; the name operation's result is not examined, a missing
// string reads as empty.
NarrowName displayName(sdk::IStreamingDevice *device) {
    Bstr name;
    device->GetDisplayName(name.put());
    return NarrowName(name.get());
}

}  // namespace

StreamingDiscoveryCallback *currentDiscoveryCallback() {
    // Static storage for the one sink a process normally needs.
    static StreamingDiscoveryCallback first;
    if (recorder.discoveryCallback == nullptr) {
        // Until one is retired, the one in use is the first.
        recorder.discoveryCallback =
            recorder.retiredDiscoveryCallbacks == nullptr ? &first : new (std::nothrow) StreamingDiscoveryCallback;
    }
    return recorder.discoveryCallback;
}

void retireDiscoveryCallback() {
    if (recorder.discoveryCallback == nullptr) return;
    recorder.discoveryCallback->setCurrent(false);
    recorder.discoveryCallback->retiredBefore = recorder.retiredDiscoveryCallbacks;
    recorder.retiredDiscoveryCallbacks = recorder.discoveryCallback;
    recorder.discoveryCallback = nullptr;
}

std::int32_t deviceModeNumber(sdk::FourCC mode) {
    switch (mode) {
        case sdk::kDeviceIdle: return 0;
        case sdk::kDeviceEncoding: return 1;
        case sdk::kDeviceStopping: return 2;
        default: return 3;
    }
}

HRESULT STDMETHODCALLTYPE StreamingDiscoveryCallback::StreamingDeviceArrived(sdk::IStreamingDevice *device) {
    if (device == nullptr || !current() || recorder.attachedInput.load() != nullptr) return S_OK;
    const NarrowName name = displayName(device);
    sdk::IStreamingDeviceInput *input = nullptr;
    if (FAILED(device->QueryInterface(sdk::IID_IStreamingDeviceInput, reinterpret_cast<void **>(&input))) ||
        input == nullptr) {
        return S_OK;
    }
    // Two arrivals may race here on different SDK threads: only one wins. A
    // device open through a handle is passed over, as one without an input.
    if (!claims::attachFlat(device, input)) {
        input->Release();
        return S_OK;
    }
    const HRESULT hr = input->SetCallback(&recorder.captureCallback);
    if (FAILED(hr)) console::line(lines::kSetCallbackFailed, hr);
    // This sink may have fallen silent meanwhile (shutdown, or a failed
    // install). Either the host thread, which silences it before it lets go
    // of the input, finds this input attached, or this check sees the
    // silence (both sequentially consistent): whoever takes the input back
    // first lets go of it.
    if (!current()) {
        if (claims::detachFlatIf(input)) {
            input->SetCallback(nullptr);
            input->Release();
            claims::flatReleased();
        }
        return S_OK;
    }
    if (const DeviceDiscoverCallback callback = recorder.deviceDiscoverCallback.load()) callback(name.c_str());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingDiscoveryCallback::StreamingDeviceRemoved(sdk::IStreamingDevice *device) {
    if (device == nullptr || !current()) return S_OK;
    const NarrowName name = displayName(device);
    if (const DeviceRemovedCallback callback = recorder.deviceRemovedCallback.load()) callback(name.c_str());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE StreamingDiscoveryCallback::StreamingDeviceModeChanged(sdk::IStreamingDevice * /*device*/,
                                                                                 sdk::FourCC mode) {
    if (!current()) return S_OK;
    if (const ModeChangeCallback callback = recorder.modeChangeCallback.load()) callback(deviceModeNumber(mode));
    return S_OK;
}

}  // namespace tsr
