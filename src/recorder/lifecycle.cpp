// initRecorders, shutdownRecorders, startCapture, stopCapture.
#include "recorder/lifecycle.h"

#include "capture/streaming_capture_callback.h"
#include "notify/streaming_discovery_callback.h"
#include "recorder/console.h"
#include "recorder/recorder_state.h"

#include <cstdlib>

namespace tsr {

namespace {

constexpr DWORD kCoInitFlags = 4;  // multithreaded, OLE1 DDE disabled
constexpr ULONG kMediaFoundationVersion = 0x20070;
constexpr DWORD kClassContext = 23;  // in-process server and handler, local and remote server
constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

void freeBuffer() {
    std::lock_guard<std::mutex> lock(bufferMutex);
    flushBufferLocked();
    std::free(packetBuffer);
    packetBuffer = nullptr;
    packetBufferFill = 0;
}

bool allocateBuffer() {
    auto *buffer = static_cast<std::uint8_t *>(std::malloc(kPacketBufferSize));
    std::lock_guard<std::mutex> lock(bufferMutex);
    packetBuffer = buffer;
    packetBufferFill = 0;
    return buffer != nullptr;
}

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
    if (sdk::IStreamingDeviceInput *input = attachedInput.exchange(nullptr)) input->Release();
}

}  // namespace tsr

using namespace tsr;

extern "C" {

int initRecorders(void) {
    // A second start without shutdown ends the first one rather than leaking it.
    shutdownRecorders();
    detachInput();
    if (!allocateBuffer()) return 0;

    HRESULT hr = CoInitializeEx(nullptr, kCoInitFlags);
    if (FAILED(hr)) {
        console::line("Initialization of COM failed - result = ", hr);
        freeBuffer();
        return 0;
    }
    hr = MFStartup(kMediaFoundationVersion, 0);
    if (FAILED(hr)) {
        console::line("Initialization of MediaFoundation failed - result = ", hr);
        freeBuffer();
        return 0;
    }
    sdk::IStreamingDiscovery *created = nullptr;
    hr = CoCreateInstance(sdk::CLSID_StreamingDiscovery, nullptr, kClassContext, sdk::IID_IStreamingDiscovery,
                          reinterpret_cast<void **>(&created));
    if (FAILED(hr) || created == nullptr) {
        printCreateFailure(hr);
        freeBuffer();
        return 0;
    }
    discovery = created;
    discovery->InstallDeviceNotifications(&discoverySink());
    return 1;
}

void shutdownRecorders(void) {
    if (discovery == nullptr) return;
    discovery->UninstallDeviceNotifications(&discoverySink());
    discovery->Release();
    discovery = nullptr;
    freeBuffer();
}

int32_t startCapture(void) {
    sdk::IStreamingDeviceInput *input = attachedInput.load();
    if (input == nullptr) return kNotConnected;
    return input->StartCapture();
}

int32_t stopCapture(void) {
    sdk::IStreamingDeviceInput *input = attachedInput.load();
    if (input == nullptr) return kNotConnected;
    const HRESULT hr = input->StopCapture();
    std::lock_guard<std::mutex> lock(bufferMutex);
    flushBufferLocked();
    return hr;
}

}  // extern "C"
