// initRecorders, shutdownRecorders, startCapture, stopCapture.
#include "lifecycle.h"

#include "console.h"
#include "discovery_sink.h"
#include "recorder_state.h"

namespace tsr {

namespace {

constexpr DWORD kCoInitFlags = COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE;
// MF_VERSION as the Windows 7 SDK defines it; the headers' value depends on WINVER.
constexpr ULONG kMediaFoundationVersion = 0x20070;
constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

void printCreateFailure(HRESULT hr) {
    console::line(hr);
    console::line("S_OK", static_cast<HRESULT>(S_OK));
    console::line("REGDB_E_CLASSNOTREG", static_cast<HRESULT>(REGDB_E_CLASSNOTREG));
    console::line("CLASS_E_NOAGGREGATION", static_cast<HRESULT>(CLASS_E_NOAGGREGATION));
    console::line("E_NOINTERFACE", static_cast<HRESULT>(E_NOINTERFACE));
    console::line("E_POINTER", static_cast<HRESULT>(E_POINTER));
    console::line("Error initializing StreamingDrivers");
}

// The SDK keeps the sinks this library hands it and may call or release
// them after the host has freed the library (a managed host's unload, a
// plugin host). So the module stays mapped until the process ends.
void pinModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&recorder), &self);
}

// Bytes that arrived while there was no batch buffer (after
// shutdownRecorders) are gone; say so rather than lose them in silence.
void reportDropped() {
    if (const std::int64_t dropped = recorder.batches.takeDropped()) {
        console::line("Dropped ", dropped,
                      " bytes of capture that arrived after shutdownRecorders; call stopCapture before "
                      "shutdownRecorders to receive them");
    }
}

// The device's stop, then what the buffer holds, on the calling thread.
HRESULT endCapture(sdk::IStreamingDeviceInput *input) {
    const HRESULT hr = input->StopCapture();
    recorder.capturing.store(false);
    recorder.batches.flush();
    reportDropped();
    return hr;
}

// Stops discovery. Its sink falls silent first, so nothing that arrives
// during the removal reaches the host.
void endDiscovery() {
    if (recorder.discovery == nullptr) return;
    StreamingDiscoveryCallback *sink = recorder.notificationSink;
    sink->setCurrent(false);
    const HRESULT hr = recorder.discovery->UninstallDeviceNotifications(sink);
    if (FAILED(hr)) {
        console::line("Unable to uninstall device notifications: ", hr);
        retireDiscoverySink();
    }
    recorder.discovery->Release();
    recorder.discovery = nullptr;
}

// Hands the notification sink to the discovery object. False (printed, and
// the discovery object released) when the SDK refused it.
bool startDiscovery(sdk::IStreamingDiscovery *created) {
    StreamingDiscoveryCallback *sink = discoverySink();
    HRESULT hr = E_OUTOFMEMORY;
    if (sink != nullptr) {
        // Current before the install: the SDK may announce devices at once.
        sink->setCurrent(true);
        hr = created->InstallDeviceNotifications(sink);
    }
    if (SUCCEEDED(hr)) {
        recorder.discovery = created;
        return true;
    }
    console::line("Unable to install device notifications: ", hr);
    // It may have kept the sink all the same, and even announced a device.
    retireDiscoverySink();
    detachInput();
    created->Release();
    return false;
}

}  // namespace

void detachInput() {
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.exchange(nullptr);
    if (input == nullptr) return;
    if (recorder.capturing.load()) {
        const HRESULT hr = endCapture(input);
        if (FAILED(hr)) console::line("Unable to stop capture: ", hr);
    }
    const HRESULT hr = input->SetCallback(nullptr);
    if (FAILED(hr)) console::line("Unable to remove callback: ", hr);
    input->Release();
}

}  // namespace tsr

using namespace tsr;

extern "C" {

int initRecorders(void) {
    pinModule();
    // A second start without shutdown ends the first one rather than leaking
    // it: discovery first, so no device attaches meanwhile, then the input,
    // whose capture ends while the old buffer still takes its last bytes.
    endDiscovery();
    detachInput();
    if (!recorder.batches.allocate()) return 0;

    HRESULT hr = CoInitializeEx(nullptr, kCoInitFlags);
    if (FAILED(hr)) {
        console::line("Initialization of COM failed - result = ", hr);
        recorder.batches.release();
        return 0;
    }
    hr = MFStartup(kMediaFoundationVersion, MFSTARTUP_FULL);
    if (FAILED(hr)) {
        console::line("Initialization of MediaFoundation failed - result = ", hr);
        recorder.batches.release();
        return 0;
    }
    sdk::IStreamingDiscovery *created = nullptr;
    hr = CoCreateInstance(sdk::CLSID_StreamingDiscovery, nullptr, CLSCTX_ALL, sdk::IID_IStreamingDiscovery,
                          reinterpret_cast<void **>(&created));
    if (FAILED(hr) || created == nullptr) {
        printCreateFailure(hr);
        recorder.batches.release();
        return 0;
    }
    if (!startDiscovery(created)) {
        recorder.batches.release();
        return 0;
    }
    return 1;
}

void shutdownRecorders(void) {
    if (recorder.discovery == nullptr) return;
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

}  // extern "C"
