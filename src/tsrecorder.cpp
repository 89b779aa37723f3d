// The C interface: every export, with its argument checks and the order of
// its steps. The steps themselves live in the files named for them.
#include "callback_scope.h"
#include "console.h"
#include "console_lines.h"
#include "device_report.h"
#include "devices.h"
#include "encoding_mode.h"
#include "lifecycle.h"
#include "recorder_state.h"

#include <mutex>
#include <new>

using namespace tsr;

namespace {

constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
static_assert(kNotConnected == TSRECORDER_E_DEVICE_GONE, "the flat exports' code is the handles' too");

// initRecorders and shutdownRecorders take turns: overlapping, they would
// end one discovery twice.
std::mutex lifecycleMutex;

// Stop, shutdown and init wait for the packet callback under way: from
// inside one they would wait for themselves. Refused with a line instead.
bool refusedInPacketCallback(const char *name) {
    if (!CallbackScope::insidePacket()) return false;
    console::line(name, lines::kInCallbackAfterName);
    return true;
}

}  // namespace

extern "C" {

// ---- Callback registration and batch latency ----
// A setter only swaps the pointer; readers load it once per call, so a swap
// during capture takes effect at the next batch. The latency is read once
// per packet.

void setDeviceDiscoverCallback(DeviceDiscoverCallback callback) { recorder.deviceDiscoverCallback.store(callback); }
void setDeviceRemovedCallback(DeviceRemovedCallback callback) { recorder.deviceRemovedCallback.store(callback); }
void setModeChangeCallback(ModeChangeCallback callback) { recorder.modeChangeCallback.store(callback); }
void setMPEG2TSPacketCallback(TsPacketCallback callback) { recorder.tsPacketCallback.store(callback); }

int setBatchLatency(int32_t milliseconds) { return recorder.batches.setLatency(milliseconds) ? 1 : 0; }

// ---- Lifecycle ----

int initRecorders(void) {
    if (refusedInPacketCallback("initRecorders")) return 0;
    const std::lock_guard<std::mutex> turn(lifecycleMutex);
    pinModule();
    // A second start without shutdown ends the first one rather than leaking
    // it: discovery first, so no device attaches meanwhile, then the input,
    // whose capture ends while the old buffer still takes its last bytes.
    endDiscovery();
    detachInput();
    if (!recorder.batches.allocate()) return 0;
    if (!startPlatform() || !startDiscovery()) {
        recorder.batches.release();
        return 0;
    }
    return 1;
}

void shutdownRecorders(void) {
    if (refusedInPacketCallback("shutdownRecorders")) return;
    const std::lock_guard<std::mutex> turn(lifecycleMutex);
    if (!discovering()) return;
    endDiscovery();
    recorder.batches.release();
}

int32_t startCapture(void) {
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    if (input == nullptr) return kNotConnected;
    const HRESULT hr = input->StartCapture();
    if (SUCCEEDED(hr)) recorder.capturing.store(true);
    return hr;
}

int32_t stopCapture(void) {
    if (refusedInPacketCallback("stopCapture")) return TSRECORDER_E_IN_CALLBACK;
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    if (input == nullptr) return kNotConnected;
    return endCapture(input);
}

// ---- Settings ----

EncodingSetting *getEncodingSetting(void) {
    auto *record = new (std::nothrow) EncodingSetting{};
    console::line(lines::kSettingSize, sizeof(EncodingSetting), lines::kSettingSizeUnit);
    if (record == nullptr) return nullptr;
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    if (input == nullptr) return record;
    ComRef<sdk::IStreamingEncodingMode> mode;
    if (!currentEncodingMode(input, mode)) return record;
    readEncodingSetting(mode.get(), *record);
    return record;
}

uint8_t setEncodingSetting(const EncodingSetting *setting) {
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    if (setting == nullptr || input == nullptr) return 0;
    ComRef<sdk::IStreamingEncodingMode> mode;
    ComRef<sdk::IStreamingMutableEncodingMode> copy;
    if (!currentEncodingMode(input, mode) || FAILED(mode->CreateMutableClone(copy.put()))) copy.forget();
    if (!copy) {
        console::line(lines::kNoMutableCopy);
        return 0;
    }
    if (FAILED(writeEncodingSetting(copy.get(), *setting))) return 0;
    if (FAILED(input->SetEncodingMode(copy.get()))) {
        console::line(lines::kApplyFailed);
        return 0;
    }
    console::line(lines::kApplied);
    return 1;
}

// ---- Diagnostics ----

void setConsoleLineCallback(ConsoleLineCallback callback) { console::setCallback(callback); }

void printInfo(void) {
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    if (input == nullptr) return;
    printVideoInputMode(input);
    ComRef<sdk::IStreamingEncodingMode> mode;
    if (!currentEncodingMode(input, mode)) return;
    printEncodingMode(mode.get());
}

// ---- The device interface ----
// Checks of the arguments and of the calling thread; the steps are in
// device_context.cpp and device_handle.cpp.

int32_t tsrCreateContext(TsrEventCallback callback, void *user, TsrContext **context) {
    if (context == nullptr) return E_POINTER;
    return devices::createContext(callback, user, context);
}

int32_t tsrDestroyContext(TsrContext *context) {
    if (CallbackScope::active()) return TSRECORDER_E_IN_CALLBACK;
    return devices::destroyContext(context);
}

int32_t tsrListDevices(TsrContext *context, TsrDeviceId *ids, int32_t capacity, int32_t *count) {
    if (count == nullptr || (ids == nullptr && capacity != 0)) return E_POINTER;
    if (capacity < 0) return E_INVALIDARG;
    return devices::listDevices(context, ids, capacity, count);
}

int32_t tsrGetDeviceInfo(TsrContext *context, TsrDeviceId id, TsrDeviceInfo *info) {
    if (info == nullptr) return E_POINTER;
    if (info->size < sizeof(TsrDeviceInfo)) return E_INVALIDARG;
    return devices::deviceInfo(context, id, info);
}

int32_t tsrOpenDevice(TsrContext *context, TsrDeviceId id, TsrDevice **device) {
    if (device == nullptr) return E_POINTER;
    return devices::openDevice(context, id, device);
}

int32_t tsrCloseDevice(TsrDevice *device) {
    if (CallbackScope::active()) return TSRECORDER_E_IN_CALLBACK;
    return devices::closeDevice(device);
}

int32_t tsrSetPacketCallback(TsrDevice *device, TsrPacketCallback callback, void *user) {
    return devices::setPacketCallback(device, callback, user);
}

int32_t tsrSetBatchLatency(TsrDevice *device, int32_t milliseconds) {
    return devices::setBatchLatency(device, milliseconds);
}

int32_t tsrStartCapture(TsrDevice *device) { return devices::startCapture(device); }

int32_t tsrStopCapture(TsrDevice *device) {
    if (CallbackScope::active()) return TSRECORDER_E_IN_CALLBACK;
    return devices::stopCapture(device);
}

int32_t tsrGetEncodingSetting(TsrDevice *device, EncodingSetting *setting) {
    if (setting == nullptr) return E_POINTER;
    return devices::getEncodingSetting(device, setting);
}

int32_t tsrSetEncodingSetting(TsrDevice *device, const EncodingSetting *setting) {
    if (setting == nullptr) return E_POINTER;
    return devices::setEncodingSetting(device, setting);
}

int32_t tsrPrintInfo(TsrDevice *device, TsrLineCallback callback, void *user) {
    return devices::printInfo(device, callback, user);
}

}  // extern "C"
