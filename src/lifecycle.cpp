/*
 * Starts COM, Media Foundation and device discovery, and takes discovery, capture and the attached
 * input down again, printing failures to the console. The steps share the global recorder: its
 * discovery pointer doubles as the running flag, and its capturing flag decides whether detaching
 * must first stop the device. startDiscovery falls back on detachInput when the sink's
 * installation fails, and detachInput goes through endCapture, so both paths flush the last batch
 * the same way.
 */
#include "lifecycle.h"

#include "com.h"
#include "console.h"
#include "console_lines.h"
#include "device_claims.h"
#include "recorder_state.h"
#include "streaming_discovery_callback.h"

namespace tsr {

namespace {

constexpr DWORD kCoInitFlags = COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE;
// MF_VERSION as the Windows 7 SDK defines it; the headers' value depends on WINVER.
constexpr ULONG kMediaFoundationVersion = 0x20070;

static_assert(lines::kCreateFailureCodes[0].code == S_OK && lines::kCreateFailureCodes[1].code == REGDB_E_CLASSNOTREG &&
                  lines::kCreateFailureCodes[2].code == CLASS_E_NOAGGREGATION &&
                  lines::kCreateFailureCodes[3].code == E_NOINTERFACE &&
                  lines::kCreateFailureCodes[4].code == E_POINTER,
              "the catalogue's codes are the platform's");

// Prints the actual result first, then the whole table of known codes whatever hr was, as a legend
// to compare it with.
void printCreateFailure(HRESULT hr) {
    console::line(hr);
    for (const lines::NamedCode &code : lines::kCreateFailureCodes) console::line(code.name, code.code);
    console::line(lines::kDriversFailed);
}

// Bytes that arrived while there was no batch buffer (after
// shutdownRecorders) are gone; say so rather than lose them in silence.
void reportDropped() {
    if (const std::int64_t dropped = recorder.batches.takeDropped()) {
        console::line(lines::kDroppedBefore, dropped, lines::kDroppedAfter);
    }
}

}  // namespace

void pinModule() {
    HMODULE self = nullptr;
    // FROM_ADDRESS makes the second argument an address inside the module instead of a name, so no
    // file name is needed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&recorder), &self);
}

bool startPlatform() {
    // S_FALSE, when COM already runs multithreaded on this thread, passes as success; a thread
    // already in a single-threaded apartment gets RPC_E_CHANGED_MODE and stops here.
    HRESULT hr = CoInitializeEx(nullptr, kCoInitFlags);
    if (FAILED(hr)) {
        console::line(lines::kComFailed, hr);
        return false;
    }
    hr = MFStartup(kMediaFoundationVersion, MFSTARTUP_FULL);
    if (FAILED(hr)) {
        console::line(lines::kMediaFoundationFailed, hr);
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
    StreamingDiscoveryCallback *sink = currentDiscoveryCallback();
    // Stands as the result when there is no sink, so that case takes the same failure path as a
    // refused install.
    hr = E_OUTOFMEMORY;
    if (sink != nullptr) {
        // Current before the install: the SDK may announce devices at once.
        sink->setCurrent(true);
        hr = created->InstallDeviceNotifications(sink);
    }
    if (SUCCEEDED(hr)) {
        // The reference moves to the recorder; endDiscovery releases it.
        recorder.discovery = created.detach();
        return true;
    }
    console::line(lines::kInstallNotificationsFailed, hr);
    // It may have kept the sink all the same, and even announced a device.
    retireDiscoveryCallback();
    detachInput();
    return false;
}

bool discovering() { return recorder.discovery != nullptr; }

void endDiscovery() {
    if (recorder.discovery == nullptr) return;
    StreamingDiscoveryCallback *sink = recorder.discoveryCallback;
    sink->setCurrent(false);
    const HRESULT hr = recorder.discovery->UninstallDeviceNotifications(sink);
    if (FAILED(hr)) {
        console::line(lines::kUninstallNotificationsFailed, hr);
        retireDiscoveryCallback();
    }
    recorder.discovery->Release();
    recorder.discovery = nullptr;
}

HRESULT endCapture(sdk::IStreamingDeviceInput *input) {
    const HRESULT hr = input->StopCapture();
    // Cleared even when the stop failed, so a later detachInput does not stop the device a second
    // time.
    recorder.capturing.store(false);
    recorder.batches.flush();
    reportDropped();
    return hr;
}

void detachInput() {
    sdk::IStreamingDeviceInput *input = claims::detachFlat();
    if (input == nullptr) return;
    if (recorder.capturing.load()) {
        const HRESULT hr = endCapture(input);
        if (FAILED(hr)) console::line(lines::kStopCaptureFailed, hr);
    }
    // Only after the capture has ended, so the sink is still installed while the device stops. A
    // failure here or in the stop is printed, and the release goes ahead regardless.
    const HRESULT hr = input->SetCallback(nullptr);
    if (FAILED(hr)) console::line(lines::kRemoveCallbackFailed, hr);
    input->Release();
    claims::flatReleased();
}

}  // namespace tsr
