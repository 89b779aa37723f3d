#include "device_report.h"

#include "com.h"
#include "console.h"
#include "encoding_mode.h"
#include "frame_rates.h"
#include "narrow_name.h"

namespace tsr {

void printVideoInputMode(sdk::IStreamingDeviceInput *input) {
    sdk::FourCC mode = 0;
    input->GetCurrentVideoInputMode(&mode);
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
    {
        Bstr name;
        mode->GetName(name.put());
        const NarrowName narrow(name.get());
        console::line("Current encoding mode: ", narrow.c_str());
    }
    console::line("Destination Resolution: ", static_cast<std::uint32_t>(mode->GetDestWidth()), "x",
                  static_cast<std::uint32_t>(mode->GetDestHeight()));
    const auto read = [mode](sdk::FourCC id) { return readProperty(mode, id, Reader::Report); };
    console::line("Fps: ", framesPerSecond(read(sdk::kPropFrameRate)).value_or(-1));
    console::line("Cabac: ", isCabac(read(sdk::kPropEntropy)) ? 1 : 0);
    console::line("Bitrate: ", read(sdk::kPropVideoBitrate));
    console::line("B-Frames: ", static_cast<std::int32_t>(read(sdk::kPropBFrames)));
    console::line("Audio Samplingrate: ", read(sdk::kPropAudioSampleRate));
    console::line("Audio Bitrate: ", read(sdk::kPropAudioBitrate));
    console::line("Audio Channels: ", read(sdk::kPropAudioChannels));
}

}  // namespace tsr
