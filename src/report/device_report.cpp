// printInfo: the attached device's input mode and encoding mode, one fact
// per line.
#include "recorder/console.h"
#include "recorder/narrow_name.h"
#include "recorder/recorder_state.h"
#include "settings/encoding_mode.h"

namespace tsr {
namespace {

// Reads the attached device's modes and prints them as text, with printInfo leading the way from
// attachedInput to the video mode and on to the encoding mode. Values are preset before each read,
// so a line is printed even when a read fails. Codes outside the known sets are still reported: an
// unknown display mode as its number, an unknown frame rate as -1.
void printDisplayMode(sdk::FourCC mode) {
    switch (mode) {
        case sdk::kVideo1080p25: console::line("DisplayMode: 1080p25"); break;
        case sdk::kVideo1080p30: console::line("DisplayMode: 1080p30"); break;
        case sdk::kVideo1080p50: console::line("DisplayMode: 1080p50"); break;
        case sdk::kVideo1080p60: console::line("DisplayMode: 1080p60"); break;
        case sdk::kVideo1080i50: console::line("DisplayMode: 1080i50"); break;
        case sdk::kVideo1080i5994: console::line("DisplayMode: 1080i59.94"); break;
        case sdk::kVideo720p50: console::line("DisplayMode: 720p50"); break;
        default: console::line("Unknown mode: ", static_cast<std::int32_t>(mode)); break;
    }
}

int framesPerSecond(std::int64_t code) {
    switch (code) {
        case sdk::kFrameRate24: return 24;
        case sdk::kFrameRate25: return 25;
        case sdk::kFrameRate30: return 30;
        case sdk::kFrameRate50: return 50;
        case sdk::kFrameRate60: return 60;
        default: return -1;
    }
}

// Hands back initial when GetInt fails without writing, and overwrites hr on each call, so a
// caller must test hr before the next read. A failed frame rate read thus prints the error and
// then "Fps: 25".
std::int64_t readInt(sdk::IStreamingEncodingMode *mode, sdk::FourCC id, std::int64_t initial, HRESULT &hr) {
    std::int64_t value = initial;
    hr = mode->GetInt(id, &value);
    return value;
}

void printEncodingMode(sdk::IStreamingEncodingMode *mode) {
    BSTR name = nullptr;
    mode->GetName(&name);
    {
        // The inner block ends narrow before SysFreeString frees the string it was built from.
        const NarrowName narrow(name);
        console::line("Current encoding mode: ", narrow.c_str());
    }
    SysFreeString(name);
    console::line("Destination Resolution: ", static_cast<std::uint32_t>(mode->GetDestWidth()), "x",
                  static_cast<std::uint32_t>(mode->GetDestHeight()));

    HRESULT hr = S_OK;
    const std::int64_t framerate = readInt(mode, sdk::kPropFrameRate, sdk::kFrameRate25, hr);
    if (FAILED(hr)) console::line("Unable to retrieve fps: ", hr);
    console::line("Fps: ", framesPerSecond(framerate));

    const std::int64_t entropy = readInt(mode, sdk::kPropEntropy, sdk::kEntropyCabac, hr);
    if (FAILED(hr)) console::line("Unable to retrieve cabac settings: ", hr);
    // Only the CAVLC code prints 0; an unknown code, or the preset left by a failed read, prints
    // 1.
    console::line("Cabac: ", entropy != sdk::kEntropyCavlc ? 1 : 0);

    const std::int64_t bitrate = readInt(mode, sdk::kPropVideoBitrate, 0, hr);
    if (FAILED(hr)) printBitrateReadFailure(hr);
    console::line("Bitrate: ", bitrate);

    BOOL bFrames = 0;
    mode->GetFlag(sdk::kPropBFrames, &bFrames);
    console::line("B-Frames: ", static_cast<std::int32_t>(bFrames));
    // hr is not looked at for the audio values, so a failed read shows up as the preset 0.
    console::line("Audio Samplingrate: ", readInt(mode, sdk::kPropAudioSampleRate, 0, hr));
    console::line("Audio Bitrate: ", readInt(mode, sdk::kPropAudioBitrate, 0, hr));
    console::line("Audio Channels: ", readInt(mode, sdk::kPropAudioChannels, 0, hr));
}

}  // namespace
}  // namespace tsr

using namespace tsr;

extern "C" void printInfo(void) {
    sdk::IStreamingDeviceInput *input = attachedInput.load();
    if (input == nullptr) return;
    sdk::FourCC videoMode = 0;
    input->GetCurrentVideoInputMode(&videoMode);
    printDisplayMode(videoMode);
    ComRef<sdk::IStreamingEncodingMode> mode;
    // Without an encoding mode the report ends after the display mode line; without a device
    // nothing is printed.
    if (!currentEncodingMode(input, mode)) return;
    printEncodingMode(mode.get());
}
