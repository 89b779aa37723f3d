// getEncodingSetting and setEncodingSetting: the record and its mapping to
// the encoding mode's properties.
#include "console.h"
#include "recorder_state.h"
#include "encoding_mode.h"

#include <new>

namespace tsr {

namespace {

// Starting values: frame rate 0, entropy CABAC, the rest 0.
void readSettings(sdk::IStreamingEncodingMode *mode, EncodingSetting &record) {
    // Keeps the low 32 bits of the 64-bit property: 0x100000005 becomes 5, and 0xFFFFFFFF becomes
    // -1.
    const auto framerate =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(readIntProperty(mode, sdk::kPropFrameRate, 0)));
    console::line("fps: ", framerate);
    record.framerateCode = framerate;
    // Anything but CAVLC counts as CABAC, so an unfamiliar entropy value is recorded as 1.
    record.cabac = isCabac(readIntProperty(mode, sdk::kPropEntropy, sdk::kEntropyCabac)) ? 1 : 0;
    record.videoBitrate = readIntProperty(mode, sdk::kPropVideoBitrate, 0);
    record.bFrames = readFlagProperty(mode, sdk::kPropBFrames) != 0 ? 1 : 0;
    record.audioBitrate = readIntProperty(mode, sdk::kPropAudioBitrate, 0);
}

// Sets every value on the editable copy; prints the first refusal.
bool writeSettings(sdk::IStreamingMutableEncodingMode *copy, const EncodingSetting &record) {
    // Stops at the first refusal and leaves the values already set on the copy. The caller then
    // drops that copy without handing it to the device, so a half-written mode is not applied.
    if (FAILED(copy->SetInt(sdk::kPropVideoBitrate, record.videoBitrate))) {
        console::line("Unable to set bitrate");
        return false;
    }
    if (FAILED(copy->SetInt(sdk::kPropFrameRate, static_cast<std::int64_t>(record.framerateCode)))) {
        console::line("Unable to set framerate: ", record.framerateCode);
        return false;
    }
    // The record's field is a number, the property a flag: 7 is set, and printed on refusal, as 1.
    // The cabac field below is treated likewise.
    const int bFrames = record.bFrames != 0 ? 1 : 0;
    if (FAILED(copy->SetFlag(sdk::kPropBFrames, bFrames))) {
        console::line("Unable to set bframes", bFrames);
        return false;
    }
    const int cabac = record.cabac != 0 ? 1 : 0;
    if (FAILED(copy->SetInt(sdk::kPropEntropy, cabac != 0 ? sdk::kEntropyCabac : sdk::kEntropyCavlc))) {
        console::line("Unable to set cabac to: ", cabac);
        return false;
    }
    if (FAILED(copy->SetInt(sdk::kPropAudioBitrate, record.audioBitrate))) {
        console::line("Unable to set audio bitrate to: ", record.audioBitrate);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace tsr

using namespace tsr;

extern "C" {

// Returns a new record on each call, which passes to the caller; no pointer to it is kept here.
// Null means only that the allocation failed: without an attached input or a current mode, the
// caller gets the record with its initial values.
EncodingSetting *getEncodingSetting(void) {
    auto *record = new (std::nothrow) EncodingSetting{};
    // Comes before the null check, so the line is printed even when the allocation failed.
    console::line("Setting size: ", sizeof(EncodingSetting), "bytes");
    if (record == nullptr) return nullptr;
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    if (input == nullptr) return record;
    ComRef<sdk::IStreamingEncodingMode> mode;
    if (!currentEncodingMode(input, mode)) return record;
    readSettings(mode.get(), *record);
    return record;
}

// Edits a mutable clone of the current mode and hands it back to the input, returning 1 only when
// every step succeeded. A null setting or no attached input returns 0 without printing.
uint8_t setEncodingSetting(const EncodingSetting *setting) {
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    if (setting == nullptr || input == nullptr) return 0;
    ComRef<sdk::IStreamingEncodingMode> mode;
    ComRef<sdk::IStreamingMutableEncodingMode> copy;
    // The clone is asked for only once a mode was obtained, since the || stops at the first
    // failure. Both failures leave the copy empty and share the one message below.
    if (!currentEncodingMode(input, mode) || FAILED(mode->CreateMutableClone(copy.put()))) copy.forget();
    if (!copy) {
        console::line("Unable to create mutable version of encoding settings");
        return 0;
    }
    if (!writeSettings(copy.get(), *setting)) return 0;
    // Until this call the new values exist only on the clone.
    if (FAILED(input->SetEncodingMode(copy.get()))) {
        console::line("Unable to set new encoding mode!");
        return 0;
    }
    console::line("New setting applied");
    return 1;
}

}  // extern "C"
