// initRecorders, shutdownRecorders, startCapture, stopCapture.
#include "recorder/lifecycle.h"

#include "capture/streaming_capture_callback.h"
#include "common/console.h"
#include "notify/streaming_discovery_callback.h"
#include "recorder/recorder_state.h"

namespace tsr {

namespace {

// Starts and stops discovery and capture on the shared recorder object. Init takes the batch
// buffer first, then COM, Media Foundation and the discovery object; from then on the notification
// sink is installed and devices can arrive. Capture calls work on attachedInput alone and fail
// with kNotConnected while it is null. A non-null discovery marks a completed init, and shutdown
// does nothing without it.
constexpr DWORD kCoInitFlags = COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE;
// MF_VERSION as the Windows 7 SDK defines it; the headers' value depends on WINVER.
constexpr ULONG kMediaFoundationVersion = 0x20070;
// Code 1167 is 0x48F, so this is 0x8007048F, negative and thus a failure to FAILED.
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

}  // namespace

void detachInput() {
    // The exchange hands the pointer to one caller only, so its reference is released once.
    if (sdk::IStreamingDeviceInput *input = recorder.attachedInput.exchange(nullptr)) input->Release();
}

}  // namespace tsr

using namespace tsr;

extern "C" {

int initRecorders(void) {
    // A second start without shutdown ends the first one rather than leaking it.
    shutdownRecorders();
    detachInput();
    if (!recorder.batches.allocate()) return 0;

    HRESULT hr = CoInitializeEx(nullptr, kCoInitFlags);
    if (FAILED(hr)) {
        console::line("Initialization of COM failed - result = ", hr);
        // discovery is still null here, so a later shutdownRecorders would return early and keep
        // the buffer; each failure branch has to release it.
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
    recorder.discovery = created;
    recorder.discovery->InstallDeviceNotifications(&discoverySink());
    return 1;
}

void shutdownRecorders(void) {
    if (recorder.discovery == nullptr) return;
    // Uninstalled first, with the sink that init installed, while the discovery object is still
    // referenced.
    recorder.discovery->UninstallDeviceNotifications(&discoverySink());
    recorder.discovery->Release();
    recorder.discovery = nullptr;
    recorder.batches.release();
}

int32_t startCapture(void) {
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    if (input == nullptr) return kNotConnected;
    return input->StartCapture();
}

int32_t stopCapture(void) {
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    if (input == nullptr) return kNotConnected;
    const HRESULT hr = input->StopCapture();
    // Flushed after the stop and even if it failed; the caller gets the result of StopCapture.
    recorder.batches.flush();
    return hr;
}

}  // extern "C"
