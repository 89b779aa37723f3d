// printInfo: the attached device's input mode and encoding mode, one fact
// per line.
#include "console.h"
#include "narrow_name.h"
#include "recorder_state.h"
#include "encoding_mode.h"
#include "frame_rates.h"

namespace tsr {
namespace {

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

void printEncodingMode(sdk::IStreamingEncodingMode *mode) {
    BSTR name = nullptr;
    mode->GetName(&name);
    {
        const NarrowName narrow(name);
        console::line("Current encoding mode: ", narrow.c_str());
    }
    SysFreeString(name);
    console::line("Destination Resolution: ", static_cast<std::uint32_t>(mode->GetDestWidth()), "x",
                  static_cast<std::uint32_t>(mode->GetDestHeight()));

    // Starting values: frame rate 'e25p', entropy CABAC, the rest 0.
    console::line("Fps: ",
                  framesPerSecond(readIntProperty(mode, sdk::kPropFrameRate, TSRECORDER_FRAMERATE_25P)).value_or(-1));
    console::line("Cabac: ", isCabac(readIntProperty(mode, sdk::kPropEntropy, sdk::kEntropyCabac)) ? 1 : 0);
    console::line("Bitrate: ", readIntProperty(mode, sdk::kPropVideoBitrate, 0));
    console::line("B-Frames: ", static_cast<std::int32_t>(readFlagProperty(mode, sdk::kPropBFrames)));
    console::line("Audio Samplingrate: ", readIntProperty(mode, sdk::kPropAudioSampleRate, 0));
    console::line("Audio Bitrate: ", readIntProperty(mode, sdk::kPropAudioBitrate, 0));
    console::line("Audio Channels: ", readIntProperty(mode, sdk::kPropAudioChannels, 0));
}

}  // namespace
}  // namespace tsr

using namespace tsr;

extern "C" void printInfo(void) {
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    if (input == nullptr) return;
    sdk::FourCC videoMode = 0;
    input->GetCurrentVideoInputMode(&videoMode);
    printDisplayMode(videoMode);
    ComRef<sdk::IStreamingEncodingMode> mode;
    if (!currentEncodingMode(input, mode)) return;
    printEncodingMode(mode.get());
}
