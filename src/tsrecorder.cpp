// The C interface: every export, with its argument checks and the order of
// its steps. The steps themselves live in the files named for them.
#include "console.h"
#include "console_lines.h"
#include "device_report.h"
#include "encoding_mode.h"
#include "lifecycle.h"
#include "recorder_state.h"

#include <new>

using namespace tsr;

namespace {

constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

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
    if (!writeEncodingSetting(copy.get(), *setting)) return 0;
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

}  // extern "C"
