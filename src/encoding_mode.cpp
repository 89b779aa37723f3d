#include "encoding_mode.h"

#include "console.h"
#include "console_lines.h"

namespace tsr {

namespace {

// Every property the library reads, once. The two starting values differ
// where a failed read must show differently (a frame rate of code 0 in the
// record, 25 fps in the report): that is the console contract's, which
// hosts and tsrec's line reader depend on, not an oversight.
struct PropertyRead {
    sdk::FourCC id;
    bool flag;                  // read with GetFlag, which starts from 0, else GetInt
    std::int64_t settingStart;  // where getEncodingSetting's read starts
    std::int64_t reportStart;   // where printInfo's read starts
    const char *failure;        // printed with the HRESULT of a failed read; null: silent
};

// The audio sample rate and channel count are in the report only.
constexpr PropertyRead kProperties[] = {
    {sdk::kPropFrameRate, false, 0, TSRECORDER_FRAMERATE_25P, lines::kReadFrameRateFailed},
    {sdk::kPropEntropy, false, sdk::kEntropyCabac, sdk::kEntropyCabac, lines::kReadCabacFailed},
    {sdk::kPropVideoBitrate, false, 0, 0, lines::kReadBitrateFailed},
    {sdk::kPropBFrames, true, 0, 0, nullptr},
    {sdk::kPropAudioBitrate, false, 0, 0, nullptr},
    {sdk::kPropAudioSampleRate, false, 0, 0, nullptr},
    {sdk::kPropAudioChannels, false, 0, 0, nullptr},
};

// A property not listed reads from 0, in silence.
constexpr PropertyRead kUnlisted{0, false, 0, 0, nullptr};

const PropertyRead &property(sdk::FourCC id) {
    for (const PropertyRead &entry : kProperties) {
        if (entry.id == id) return entry;
    }
    return kUnlisted;
}

}  // namespace

bool currentEncodingMode(sdk::IStreamingDeviceInput *input, ComRef<sdk::IStreamingEncodingMode> &mode) {
    if (FAILED(input->GetCurrentEncodingMode(mode.put()))) mode.forget();
    return static_cast<bool>(mode);
}

std::int64_t readProperty(sdk::IStreamingEncodingMode *mode, sdk::FourCC id, Reader reader) {
    const PropertyRead &entry = property(id);
    if (entry.flag) {
        BOOL value = 0;
        mode->GetFlag(id, &value);
        return value;
    }
    std::int64_t value = reader == Reader::Setting ? entry.settingStart : entry.reportStart;
    const HRESULT hr = mode->GetInt(id, &value);
    if (SUCCEEDED(hr) || entry.failure == nullptr) return value;
    if (id == sdk::kPropVideoBitrate) {
        // The console contract prints two bare codes first, the two a
        // caller most likely meets, then the line with the result itself.
        console::line(static_cast<HRESULT>(E_FAIL));
        console::line(static_cast<HRESULT>(E_INVALIDARG));
    }
    console::line(entry.failure, hr);
    return value;
}

void readEncodingSetting(sdk::IStreamingEncodingMode *mode, EncodingSetting &record) {
    const auto framerate =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(readProperty(mode, sdk::kPropFrameRate, Reader::Setting)));
    console::line(lines::kFrameRateCode, framerate);
    record.framerateCode = framerate;
    record.cabac = isCabac(readProperty(mode, sdk::kPropEntropy, Reader::Setting)) ? 1 : 0;
    record.videoBitrate = readProperty(mode, sdk::kPropVideoBitrate, Reader::Setting);
    record.bFrames = readProperty(mode, sdk::kPropBFrames, Reader::Setting) != 0 ? 1 : 0;
    record.audioBitrate = readProperty(mode, sdk::kPropAudioBitrate, Reader::Setting);
}

bool writeEncodingSetting(sdk::IStreamingMutableEncodingMode *copy, const EncodingSetting &record) {
    if (FAILED(copy->SetInt(sdk::kPropVideoBitrate, record.videoBitrate))) {
        console::line(lines::kSetBitrateFailed);
        return false;
    }
    if (FAILED(copy->SetInt(sdk::kPropFrameRate, static_cast<std::int64_t>(record.framerateCode)))) {
        console::line(lines::kSetFrameRateFailed, record.framerateCode);
        return false;
    }
    const int bFrames = record.bFrames != 0 ? 1 : 0;
    if (FAILED(copy->SetFlag(sdk::kPropBFrames, bFrames))) {
        // No separator before the value: the console contract's spelling.
        console::line(lines::kSetBFramesFailed, bFrames);
        return false;
    }
    const int cabac = record.cabac != 0 ? 1 : 0;
    if (FAILED(copy->SetInt(sdk::kPropEntropy, cabac != 0 ? sdk::kEntropyCabac : sdk::kEntropyCavlc))) {
        console::line(lines::kSetCabacFailed, cabac);
        return false;
    }
    if (FAILED(copy->SetInt(sdk::kPropAudioBitrate, record.audioBitrate))) {
        console::line(lines::kSetAudioBitrateFailed, record.audioBitrate);
        return false;
    }
    return true;
}

}  // namespace tsr
