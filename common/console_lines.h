// Every fixed text of the library's console lines, once. The library prints
// them; tsrec's line reader, which learns of the library's failures only
// through them, reads them. An internal header: it is not installed, and it
// needs nothing but the standard library. Tests spell the lines out instead,
// so that a changed text fails them.
//
// Most texts are followed directly, with no separator, by one value: an
// HRESULT or another number as a signed decimal, or a name. The comments say
// where that is not so.
#pragma once

#include <cstdint>

namespace tsr::lines {

// ---- initRecorders ----
inline constexpr char kComFailed[] = "Initialization of COM failed - result = ";
inline constexpr char kMediaFoundationFailed[] = "Initialization of MediaFoundation failed - result = ";
// When the SDK's discovery object cannot be created: the creation's HRESULT
// alone on a line, then each of these names followed by its code, then
// kDriversFailed.
struct NamedCode {
    const char *name;
    std::int32_t code;
};
inline constexpr NamedCode kCreateFailureCodes[] = {
    {"S_OK", 0},
    {"REGDB_E_CLASSNOTREG", -2147221164},
    {"CLASS_E_NOAGGREGATION", -2147221232},
    {"E_NOINTERFACE", -2147467262},
    {"E_POINTER", -2147467261},
};
inline constexpr char kDriversFailed[] = "Error initializing StreamingDrivers";
inline constexpr char kInstallNotificationsFailed[] = "Unable to install device notifications: ";

// ---- shutdownRecorders, and initRecorders ending an earlier start ----
inline constexpr char kUninstallNotificationsFailed[] = "Unable to uninstall device notifications: ";
// Letting go of the attached device.
inline constexpr char kStopCaptureFailed[] = "Unable to stop capture: ";
inline constexpr char kRemoveCallbackFailed[] = "Unable to remove callback: ";
// The bytes dropped after shutdownRecorders: kDroppedBefore, the count, kDroppedAfter.
inline constexpr char kDroppedBefore[] = "Dropped ";
inline constexpr char kDroppedAfter[] =
    " bytes of capture that arrived after shutdownRecorders; call stopCapture before shutdownRecorders to receive "
    "them";

// ---- A call from inside the packet callback, refused: the export's name, then this ----
inline constexpr char kInCallbackAfterName[] =
    " was called from inside the packet callback and did nothing: call it from a thread of your own";

// ---- The SDK's threads ----
inline constexpr char kSetCallbackFailed[] = "Unable to set callback: ";
// The capture sink's input events, each a whole line.
inline constexpr char kInputConnectorScanningChanged[] = "InputConnectorScanningChanged!";
inline constexpr char kInputConnectorChanged[] = "InputConnectorChanged!";
inline constexpr char kVideoInputModeChanged[] = "VideoInputModeChanged!";

// ---- getEncodingSetting ----
// kSettingSize, the record's size, kSettingSizeUnit (no space before it).
inline constexpr char kSettingSize[] = "Setting size: ";
inline constexpr char kSettingSizeUnit[] = "bytes";
// Follows every read of an encoding mode that was there, failed or not.
inline constexpr char kFrameRateCode[] = "fps: ";
// A failed read, before the value is printed (printInfo too).
inline constexpr char kReadFrameRateFailed[] = "Unable to retrieve fps: ";
inline constexpr char kReadCabacFailed[] = "Unable to retrieve cabac settings: ";
// Comes after two lines that are a bare HRESULT each: E_FAIL, E_INVALIDARG.
inline constexpr char kReadBitrateFailed[] = "Unable to retrieve bitrate: ";

// ---- setEncodingSetting: the first refusal only ----
inline constexpr char kNoMutableCopy[] = "Unable to create mutable version of encoding settings";
inline constexpr char kSetBitrateFailed[] = "Unable to set bitrate";  // a whole line, no value
inline constexpr char kSetFrameRateFailed[] = "Unable to set framerate: ";
// The flag, 1 or 0, follows with no separator at all: "Unable to set bframes1".
inline constexpr char kSetBFramesFailed[] = "Unable to set bframes";
inline constexpr char kSetCabacFailed[] = "Unable to set cabac to: ";
inline constexpr char kSetAudioBitrateFailed[] = "Unable to set audio bitrate to: ";
inline constexpr char kApplyFailed[] = "Unable to set new encoding mode!";
inline constexpr char kApplied[] = "New setting applied";

// ---- printInfo ----
// kDisplayMode and the mode's name (e.g. "1080i59.94"), or kUnknownMode and its code.
inline constexpr char kDisplayMode[] = "DisplayMode: ";
inline constexpr char kUnknownMode[] = "Unknown mode: ";
inline constexpr char kEncodingModeName[] = "Current encoding mode: ";
// Width, "x", height.
inline constexpr char kResolution[] = "Destination Resolution: ";
inline constexpr char kResolutionBy[] = "x";
inline constexpr char kFramesPerSecond[] = "Fps: ";
inline constexpr char kCabac[] = "Cabac: ";
inline constexpr char kBitrate[] = "Bitrate: ";
inline constexpr char kBFrames[] = "B-Frames: ";
inline constexpr char kAudioSampleRate[] = "Audio Samplingrate: ";
inline constexpr char kAudioBitrate[] = "Audio Bitrate: ";
inline constexpr char kAudioChannels[] = "Audio Channels: ";

}  // namespace tsr::lines
