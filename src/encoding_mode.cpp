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

std::int64_t readProperty(sdk::IStreamingEncodingMode *mode, sdk::FourCC id, Reader reader, HRESULT *failure) {
    const auto note = [failure](HRESULT hr) {
        if (failure != nullptr && FAILED(hr) && SUCCEEDED(*failure)) *failure = hr;
    };
    const PropertyRead &entry = property(id);
    if (entry.flag) {
        BOOL value = 0;
        note(mode->GetFlag(id, &value));
        return value;
    }
    std::int64_t value = reader == Reader::Setting ? entry.settingStart : entry.reportStart;
    const HRESULT hr = mode->GetInt(id, &value);
    note(hr);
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

void readEncodingSetting(sdk::IStreamingEncodingMode *mode, EncodingSetting &record, HRESULT *failure) {
    const auto read = [mode, failure](sdk::FourCC id) { return readProperty(mode, id, Reader::Setting, failure); };
    const auto framerate = static_cast<std::int32_t>(static_cast<std::uint32_t>(read(sdk::kPropFrameRate)));
    console::line(lines::kFrameRateCode, framerate);
    record.framerateCode = framerate;
    record.cabac = isCabac(read(sdk::kPropEntropy)) ? 1 : 0;
    record.videoBitrate = read(sdk::kPropVideoBitrate);
    record.bFrames = read(sdk::kPropBFrames) != 0 ? 1 : 0;
    record.audioBitrate = read(sdk::kPropAudioBitrate);
}

HRESULT writeEncodingSetting(sdk::IStreamingMutableEncodingMode *copy, const EncodingSetting &record) {
    HRESULT hr = copy->SetInt(sdk::kPropVideoBitrate, record.videoBitrate);
    if (FAILED(hr)) {
        console::line(lines::kSetBitrateFailed);
        return hr;
    }
    hr = copy->SetInt(sdk::kPropFrameRate, static_cast<std::int64_t>(record.framerateCode));
    if (FAILED(hr)) {
        console::line(lines::kSetFrameRateFailed, record.framerateCode);
        return hr;
    }
    const int bFrames = record.bFrames != 0 ? 1 : 0;
    hr = copy->SetFlag(sdk::kPropBFrames, bFrames);
    if (FAILED(hr)) {
        // No separator before the value: the console contract's spelling.
        console::line(lines::kSetBFramesFailed, bFrames);
        return hr;
    }
    const int cabac = record.cabac != 0 ? 1 : 0;
    hr = copy->SetInt(sdk::kPropEntropy, cabac != 0 ? sdk::kEntropyCabac : sdk::kEntropyCavlc);
    if (FAILED(hr)) {
        console::line(lines::kSetCabacFailed, cabac);
        return hr;
    }
    hr = copy->SetInt(sdk::kPropAudioBitrate, record.audioBitrate);
    if (FAILED(hr)) {
        console::line(lines::kSetAudioBitrateFailed, record.audioBitrate);
        return hr;
    }
    return S_OK;
}

}  // namespace tsr
