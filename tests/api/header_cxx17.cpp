// The public header as a C++17 host sees it: first include, strict
// warnings, C linkage of every export checked by linking, and the types
// checked at compile time.
#include "tsrecorder.h"
#include "tsrecorder.h"  // a second include must be harmless

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

static_assert(std::is_same_v<decltype(&setDeviceDiscoverCallback), void (*)(DeviceDiscoverCallback)>);
static_assert(std::is_same_v<decltype(&setDeviceRemovedCallback), void (*)(DeviceRemovedCallback)>);
static_assert(std::is_same_v<decltype(&setModeChangeCallback), void (*)(ModeChangeCallback)>);
static_assert(std::is_same_v<decltype(&setMPEG2TSPacketCallback), void (*)(TsPacketCallback)>);
static_assert(std::is_same_v<decltype(&initRecorders), int (*)()>);
static_assert(std::is_same_v<decltype(&shutdownRecorders), void (*)()>);
static_assert(std::is_same_v<decltype(&startCapture), std::int32_t (*)()>);
static_assert(std::is_same_v<decltype(&stopCapture), std::int32_t (*)()>);
static_assert(std::is_same_v<decltype(&getEncodingSetting), EncodingSetting *(*)()>);
static_assert(std::is_same_v<decltype(&setEncodingSetting), std::uint8_t (*)(const EncodingSetting *)>);
static_assert(std::is_same_v<decltype(&printInfo), void (*)()>);
static_assert(std::is_same_v<decltype(&setBatchLatency), int (*)(std::int32_t)>);
static_assert(std::is_same_v<decltype(&setConsoleLineCallback), void (*)(ConsoleLineCallback)>);
static_assert(std::is_same_v<ConsoleLineCallback, void (*)(const char *)>);
static_assert(std::is_same_v<DeviceDiscoverCallback, void (*)(const char *)>);
static_assert(std::is_same_v<DeviceRemovedCallback, void (*)(const char *)>);
static_assert(std::is_same_v<ModeChangeCallback, void (*)(std::int32_t)>);
static_assert(std::is_same_v<TsPacketCallback, void (*)(const unsigned char *, std::int32_t)>);
static_assert(std::is_same_v<decltype(&tsrCreateContext), std::int32_t (*)(TsrEventCallback, void *, TsrContext **)>);
static_assert(std::is_same_v<decltype(&tsrDestroyContext), std::int32_t (*)(TsrContext *)>);
static_assert(std::is_same_v<decltype(&tsrListDevices),
                             std::int32_t (*)(TsrContext *, TsrDeviceId *, std::int32_t, std::int32_t *)>);
static_assert(
    std::is_same_v<decltype(&tsrGetDeviceInfo), std::int32_t (*)(TsrContext *, TsrDeviceId, TsrDeviceInfo *)>);
static_assert(std::is_same_v<decltype(&tsrOpenDevice), std::int32_t (*)(TsrContext *, TsrDeviceId, TsrDevice **)>);
static_assert(std::is_same_v<decltype(&tsrCloseDevice), std::int32_t (*)(TsrDevice *)>);
static_assert(
    std::is_same_v<decltype(&tsrSetPacketCallback), std::int32_t (*)(TsrDevice *, TsrPacketCallback, void *)>);
static_assert(std::is_same_v<decltype(&tsrSetBatchLatency), std::int32_t (*)(TsrDevice *, std::int32_t)>);
static_assert(std::is_same_v<decltype(&tsrStartCapture), std::int32_t (*)(TsrDevice *)>);
static_assert(std::is_same_v<decltype(&tsrStopCapture), std::int32_t (*)(TsrDevice *)>);
static_assert(std::is_same_v<decltype(&tsrGetEncodingSetting), std::int32_t (*)(TsrDevice *, EncodingSetting *)>);
static_assert(std::is_same_v<decltype(&tsrSetEncodingSetting), std::int32_t (*)(TsrDevice *, const EncodingSetting *)>);
static_assert(std::is_same_v<decltype(&tsrPrintInfo), std::int32_t (*)(TsrDevice *, TsrLineCallback, void *)>);
static_assert(std::is_same_v<TsrEventCallback, void (*)(const TsrEvent *, void *)>);
static_assert(std::is_same_v<TsrPacketCallback, void (*)(const unsigned char *, std::int32_t, void *)>);
static_assert(std::is_same_v<TsrLineCallback, void (*)(const char *, void *)>);
static_assert(std::is_standard_layout_v<TsrDeviceInfo> && std::is_trivially_copyable_v<TsrDeviceInfo>);
// A plain C record: hosts copy it with memcpy and bindings map it field by field.
static_assert(std::is_standard_layout_v<EncodingSetting> && std::is_trivially_copyable_v<EncodingSetting>);
static_assert(TSRECORDER_VERSION ==
              TSRECORDER_MAKE_VERSION(TSRECORDER_VERSION_MAJOR, TSRECORDER_VERSION_MINOR, TSRECORDER_VERSION_PATCH));

int main() {
    int failures = 0;
    const auto check = [&failures](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "FAIL %s\n", what);
            ++failures;
        }
    };
    const std::string version = std::to_string(TSRECORDER_VERSION_MAJOR) + "." +
                                std::to_string(TSRECORDER_VERSION_MINOR) + "." +
                                std::to_string(TSRECORDER_VERSION_PATCH);
    check(version == TSRECORDER_VERSION_STRING, "TSRECORDER_VERSION_STRING spells the three numbers");
    check(version == TSR_PROJECT_VERSION, "the header's version is the project's version");

    // Linking these proves C linkage: a C++ declaration would be mangled.
    setDeviceDiscoverCallback([](const char *) {});
    setMPEG2TSPacketCallback([](const unsigned char *, std::int32_t) {});
    check(startCapture() == static_cast<std::int32_t>(0x8007048Fu), "startCapture without a device");
    EncodingSetting *record = getEncodingSetting();
    check(record != nullptr, "getEncodingSetting returns a record");
    delete record;  // same runtime as the library's, so a C++ host may free it
    check(setBatchLatency(-5) == 0 && setBatchLatency(0) == 1, "setBatchLatency refuses a negative bound");
    TsrDevice *device = nullptr;
    check(tsrStartCapture(device) == TSRECORDER_E_INVALID_HANDLE, "tsrStartCapture of a null handle");
    check(tsrOpenDevice(nullptr, 1, &device) == TSRECORDER_E_INVALID_HANDLE && device == nullptr,
          "tsrOpenDevice in a null context");
    setDeviceDiscoverCallback(nullptr);
    setMPEG2TSPacketCallback(nullptr);
    if (failures == 0) std::printf("C++17 host: header and exports as documented\n");
    return failures == 0 ? 0 : 1;
}
