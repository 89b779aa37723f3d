/*
 * Prints a device's video input mode and its encoding mode as separate lines through
 * console::line. The encoding report reads its numbers through readProperty with Reader::Report,
 * so a read that fails without writing shows the report's starting value. Neither function
 * releases the pointer it is given.
 */
#include "device_report.h"

#include "com.h"
#include "console.h"
#include "console_lines.h"
#include "encoding_mode.h"
#include "frame_rates.h"
#include "narrow_name.h"

namespace tsr {

void printVideoInputMode(sdk::IStreamingDeviceInput *input) {
    // The call's result is not examined; starting from 0 keeps the switch defined when nothing is
    // written.
    sdk::FourCC mode = 0;
    input->GetCurrentVideoInputMode(&mode);
    switch (mode) {
        case sdk::kVideo1080p25: console::line(lines::kDisplayMode, "1080p25"); break;
        case sdk::kVideo1080p30: console::line(lines::kDisplayMode, "1080p30"); break;
        case sdk::kVideo1080p50: console::line(lines::kDisplayMode, "1080p50"); break;
        case sdk::kVideo1080p60: console::line(lines::kDisplayMode, "1080p60"); break;
        case sdk::kVideo1080i50: console::line(lines::kDisplayMode, "1080i50"); break;
        case sdk::kVideo1080i5994: console::line(lines::kDisplayMode, "1080i59.94"); break;
        case sdk::kVideo720p50: console::line(lines::kDisplayMode, "720p50"); break;
        default: console::line(lines::kUnknownMode, static_cast<std::int32_t>(mode)); break;
    }
}

void printEncodingMode(sdk::IStreamingEncodingMode *mode) {
    {
        // The block frees both forms of the name before the properties are read.
        Bstr name;
        mode->GetName(name.put());
        const NarrowName narrow(name.get());
        console::line(lines::kEncodingModeName, narrow.c_str());
    }
    console::line(lines::kResolution, static_cast<std::uint32_t>(mode->GetDestWidth()), lines::kResolutionBy,
                  static_cast<std::uint32_t>(mode->GetDestHeight()));
    const auto read = [mode](sdk::FourCC id) { return readProperty(mode, id, Reader::Report); };
    // A code missing from the frame-rate table prints -1. A failed read that writes nothing leaves
    // the 25 fps code, so 25 is printed, after readProperty's own failure line.
    console::line(lines::kFramesPerSecond, framesPerSecond(read(sdk::kPropFrameRate)).value_or(-1));
    console::line(lines::kCabac, isCabac(read(sdk::kPropEntropy)) ? 1 : 0);
    console::line(lines::kBitrate, read(sdk::kPropVideoBitrate));
    // Read as a flag and printed as the device gave it, not reduced to 0 or 1.
    console::line(lines::kBFrames, static_cast<std::int32_t>(read(sdk::kPropBFrames)));
    console::line(lines::kAudioSampleRate, read(sdk::kPropAudioSampleRate));
    console::line(lines::kAudioBitrate, read(sdk::kPropAudioBitrate));
    console::line(lines::kAudioChannels, read(sdk::kPropAudioChannels));
}

}  // namespace tsr
