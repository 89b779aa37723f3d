#include "lifecycle.h"

#include "com.h"
#include "console.h"
#include "discovery_sink.h"
#include "recorder_state.h"

namespace tsr {

namespace {

constexpr DWORD kCoInitFlags = COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE;
// MF_VERSION as the Windows 7 SDK defines it; the headers' value depends on WINVER.
constexpr ULONG kMediaFoundationVersion = 0x20070;

void printCreateFailure(HRESULT hr) {
    console::line(hr);
    console::line("S_OK", static_cast<HRESULT>(S_OK));
    console::line("REGDB_E_CLASSNOTREG", static_cast<HRESULT>(REGDB_E_CLASSNOTREG));
    console::line("CLASS_E_NOAGGREGATION", static_cast<HRESULT>(CLASS_E_NOAGGREGATION));
    console::line("E_NOINTERFACE", static_cast<HRESULT>(E_NOINTERFACE));
    console::line("E_POINTER", static_cast<HRESULT>(E_POINTER));
    console::line("Error initializing StreamingDrivers");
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

}  // namespace

void pinModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&recorder), &self);
}

bool startPlatform() {
    HRESULT hr = CoInitializeEx(nullptr, kCoInitFlags);
    if (FAILED(hr)) {
        console::line("Initialization of COM failed - result = ", hr);
        return false;
    }
    hr = MFStartup(kMediaFoundationVersion, MFSTARTUP_FULL);
    if (FAILED(hr)) {
        console::line("Initialization of MediaFoundation failed - result = ", hr);
        return false;
    }
    return true;
}

bool startDiscovery() {
    ComRef<sdk::IStreamingDiscovery> created;
    HRESULT hr = CoCreateInstance(sdk::CLSID_StreamingDiscovery, nullptr, CLSCTX_ALL, sdk::IID_IStreamingDiscovery,
                                  created.putVoid());
    if (FAILED(hr) || !created) {
        if (FAILED(hr)) created.forget();
        printCreateFailure(hr);
        return false;
    }
    StreamingDiscoveryCallback *sink = discoverySink();
    hr = E_OUTOFMEMORY;
    if (sink != nullptr) {
        // Current before the install: the SDK may announce devices at once.
        sink->setCurrent(true);
        hr = created->InstallDeviceNotifications(sink);
    }
    if (SUCCEEDED(hr)) {
        recorder.discovery = created.detach();
        return true;
    }
    console::line("Unable to install device notifications: ", hr);
    // It may have kept the sink all the same, and even announced a device.
    retireDiscoverySink();
    detachInput();
    return false;
}

bool discovering() { return recorder.discovery != nullptr; }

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

HRESULT endCapture(sdk::IStreamingDeviceInput *input) {
    const HRESULT hr = input->StopCapture();
    recorder.capturing.store(false);
    recorder.batches.flush();
    reportDropped();
    return hr;
}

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
