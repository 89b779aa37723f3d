// The encoder vendor's streaming SDK as the library sees it: identifiers and
// interfaces in exact method-table order. Slots the library never calls are
// declared as reserved so that later slots land at their true position; the
// slot test pins every slot that is called. Declared at namespace scope on
// purpose: in an anonymous namespace GCC may assume no object exists.
#pragma once

#include "platform.h"

#include <cstdint>

namespace tsr::sdk {

using FourCC = std::uint32_t;

constexpr FourCC fourcc(const char (&code)[5]) {
    return (static_cast<FourCC>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<FourCC>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<FourCC>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<FourCC>(static_cast<unsigned char>(code[3]));
}

extern const CLSID CLSID_StreamingDiscovery;
extern const IID IID_IStreamingDiscovery;
extern const IID IID_IStreamingDeviceInput;
extern const IID IID_IStreamingDeviceNotificationCallback;
extern const IID IID_IStreamingH264InputCallback;

// Properties of an encoding mode.
constexpr FourCC kPropFrameRate = fourcc("vfrt");
constexpr FourCC kPropVideoBitrate = fourcc("vbrt");
constexpr FourCC kPropBFrames = fourcc("hBfr");
constexpr FourCC kPropEntropy = fourcc("hent");
constexpr FourCC kPropAudioBitrate = fourcc("abrt");
constexpr FourCC kPropAudioSampleRate = fourcc("asrt");
constexpr FourCC kPropAudioChannels = fourcc("achc");

// Values of kPropEntropy.
constexpr FourCC kEntropyCabac = fourcc("EBAC");
constexpr FourCC kEntropyCavlc = fourcc("EVLC");

// Values of kPropFrameRate are the TSRECORDER_FRAMERATE_ codes, which the
// public header defines for hosts.

// Video input modes.
constexpr FourCC kVideo1080p25 = fourcc("Hp25");
constexpr FourCC kVideo1080p30 = fourcc("Hp30");
constexpr FourCC kVideo1080p50 = fourcc("Hp50");
constexpr FourCC kVideo1080p60 = fourcc("Hp60");
constexpr FourCC kVideo1080i50 = fourcc("Hi50");
constexpr FourCC kVideo1080i5994 = fourcc("Hi59");
constexpr FourCC kVideo720p50 = fourcc("hp50");

// Device modes reported by the mode-change notification.
constexpr FourCC kDeviceIdle = fourcc("idle");
constexpr FourCC kDeviceEncoding = fourcc("enco");
constexpr FourCC kDeviceStopping = fourcc("stop");

struct IStreamingDeviceNotificationCallback;
struct IStreamingH264InputCallback;
struct IStreamingMutableEncodingMode;

// One transport-stream packet handed to the capture sink.
struct IStreamingTSPacket : IUnknown {
    virtual LONG STDMETHODCALLTYPE GetPayloadSize() = 0;                          // 3
    virtual HRESULT STDMETHODCALLTYPE GetPayloadBytes(std::uint8_t **bytes) = 0;  // 4
};

struct IStreamingEncodingMode : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetName(BSTR *name) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual ULONG STDMETHODCALLTYPE GetDestWidth() = 0;                            // 9
    virtual ULONG STDMETHODCALLTYPE GetDestHeight() = 0;                           // 10
    virtual HRESULT STDMETHODCALLTYPE GetFlag(FourCC id, BOOL *value) = 0;         // 11
    virtual HRESULT STDMETHODCALLTYPE GetInt(FourCC id, std::int64_t *value) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateMutableClone(IStreamingMutableEncodingMode **copy) = 0;  // 15
};

struct IStreamingMutableEncodingMode : IStreamingEncodingMode {
    // New slots after the base's, not overrides of its reserved ones.
    // NOLINTBEGIN(bugprone-virtual-near-miss)
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    // NOLINTEND(bugprone-virtual-near-miss)
    virtual HRESULT STDMETHODCALLTYPE SetFlag(FourCC id, BOOL value) = 0;         // 18
    virtual HRESULT STDMETHODCALLTYPE SetInt(FourCC id, std::int64_t value) = 0;  // 19
};

// The attached device's streaming input.
struct IStreamingDeviceInput : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentVideoInputMode(FourCC *mode) = 0;                 // 6
    virtual HRESULT STDMETHODCALLTYPE GetCurrentEncodingMode(IStreamingEncodingMode **mode) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEncodingMode(IStreamingMutableEncodingMode *mode) = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;                                        // 11
    virtual HRESULT STDMETHODCALLTYPE StopCapture() = 0;                                         // 12
    virtual HRESULT STDMETHODCALLTYPE SetCallback(IStreamingH264InputCallback *sink) = 0;        // 13
};

// A device as handed to the notification sink.
struct IStreamingDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR *name) = 0;  // 4
};

struct IStreamingDiscovery : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InstallDeviceNotifications(IStreamingDeviceNotificationCallback *sink) = 0;  // 3
    // Slot 4. The sink is passed again: harmless for an implementation that
    // takes no argument, and what one that keeps several sinks needs.
    virtual HRESULT STDMETHODCALLTYPE UninstallDeviceNotifications(IStreamingDeviceNotificationCallback *sink) = 0;
};

// Implemented by the library; called by the SDK on threads of its own.
struct IStreamingDeviceNotificationCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE StreamingDeviceArrived(IStreamingDevice *device) = 0;                   // 3
    virtual HRESULT STDMETHODCALLTYPE StreamingDeviceRemoved(IStreamingDevice *device) = 0;                   // 4
    virtual HRESULT STDMETHODCALLTYPE StreamingDeviceModeChanged(IStreamingDevice *device, FourCC mode) = 0;  // 5
};

// Implemented by the library; called by the SDK on its delivery thread.
struct IStreamingH264InputCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE H264NotificationIgnored3() = 0;                       // 3
    virtual HRESULT STDMETHODCALLTYPE H264NotificationIgnored4() = 0;                       // 4
    virtual HRESULT STDMETHODCALLTYPE H264TSPacketArrived(IStreamingTSPacket *packet) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE InputConnectorScanningChanged() = 0;                  // 6
    virtual HRESULT STDMETHODCALLTYPE InputConnectorChanged() = 0;                          // 7
    virtual HRESULT STDMETHODCALLTYPE VideoInputModeChanged() = 0;                          // 8
};

}  // namespace tsr::sdk
