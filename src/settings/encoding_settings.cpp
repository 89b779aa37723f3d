// getEncodingSetting and setEncodingSetting: the record and its mapping to
// the encoding mode's properties.
#include "recorder/console.h"
#include "recorder/recorder_state.h"
#include "settings/encoding_mode.h"

#include <new>

namespace tsr {

void printBitrateReadFailure(HRESULT hr) {
    console::line(static_cast<HRESULT>(E_FAIL));
    console::line(static_cast<HRESULT>(E_INVALIDARG));
    console::line("Unable to retrieve bitrate: ", hr);
}

namespace {

// Fills the record property by property and never gives up: a failed read leaves whatever value
// was preset before the call, unless the call itself wrote one. The same variable serves several
// reads, so it is set again before each; otherwise a failed read could report the previous
// property's number.
void readSettings(sdk::IStreamingEncodingMode *mode, EncodingSetting &record) {
    std::int64_t value = 0;
    HRESULT hr = mode->GetInt(sdk::kPropFrameRate, &value);
    if (FAILED(hr)) console::line("Unable to retrieve fps: ", hr);
    // Keeps the low 32 bits, which hold the whole code. It is printed in decimal: 0x65323570 shows
    // as 1697789296.
    const auto framerate = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    console::line("fps: ", framerate);
    record.framerateCode = framerate;

    // Presetting CABAC means a read that fails without writing reports cabac as 1; below, only the
    // CAVLC value gives 0.
    value = sdk::kEntropyCabac;
    hr = mode->GetInt(sdk::kPropEntropy, &value);
    if (FAILED(hr)) console::line("Unable to retrieve cabac settings: ", hr);
    record.cabac = value != sdk::kEntropyCavlc ? 1 : 0;

    value = 0;
    hr = mode->GetInt(sdk::kPropVideoBitrate, &value);
    if (FAILED(hr)) printBitrateReadFailure(hr);
    record.videoBitrate = value;

    // This read and the audio bitrate's print nothing on failure; their presets stand for 0.
    BOOL flag = 0;
    mode->GetFlag(sdk::kPropBFrames, &flag);
    record.bFrames = flag != 0 ? 1 : 0;

    value = 0;
    mode->GetInt(sdk::kPropAudioBitrate, &value);
    record.audioBitrate = value;
}

// Sets every value on the editable copy; prints the first refusal.
bool writeSettings(sdk::IStreamingMutableEncodingMode *copy, const EncodingSetting &record) {
    // Values set before a refusal stay on the copy alone, which the caller then drops, so the
    // input never sees half a record.
    if (FAILED(copy->SetInt(sdk::kPropVideoBitrate, record.videoBitrate))) {
        console::line("Unable to set bitrate");
        return false;
    }
    if (FAILED(copy->SetInt(sdk::kPropFrameRate, static_cast<std::int64_t>(record.framerateCode)))) {
        console::line("Unable to set framerate: ", record.framerateCode);
        return false;
    }
    // Any nonzero byte counts as on: 2 is sent, and printed, as 1.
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

// The caller owns the returned record and must delete it. Null means only that the allocation
// failed; without an input or a current mode the record comes back as initialized, with no
// property read.
EncodingSetting *getEncodingSetting(void) {
    auto *record = new (std::nothrow) EncodingSetting{};
    console::line("Setting size: ", sizeof(EncodingSetting), "bytes");
    if (record == nullptr) return nullptr;
    sdk::IStreamingDeviceInput *input = attachedInput.load();
    if (input == nullptr) return record;
    ComRef<sdk::IStreamingEncodingMode> mode;
    if (!currentEncodingMode(input, mode)) return record;
    readSettings(mode.get(), *record);
    return record;
}

// Clones the current mode, edits the clone and hands it to the input last, so properties the
// record doesn't cover keep the clone's values. Returns 1 only when that last call succeeds.
uint8_t setEncodingSetting(const EncodingSetting *setting) {
    sdk::IStreamingDeviceInput *input = attachedInput.load();
    if (setting == nullptr || input == nullptr) return 0;
    ComRef<sdk::IStreamingEncodingMode> mode;
    ComRef<sdk::IStreamingMutableEncodingMode> copy;
    // The clone is attempted only if the current mode was had. Either failure empties the
    // reference, so one check and one message serve both, and a failed call's output is not
    // released.
    if (!currentEncodingMode(input, mode) || FAILED(mode->CreateMutableClone(copy.put()))) copy.forget();
    if (!copy) {
        console::line("Unable to create mutable version of encoding settings");
        return 0;
    }
    if (!writeSettings(copy.get(), *setting)) return 0;
    if (FAILED(input->SetEncodingMode(copy.get()))) {
        console::line("Unable to set new encoding mode!");
        return 0;
    }
    console::line("New setting applied");
    return 1;
}

}  // extern "C"
