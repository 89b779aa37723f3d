// The attached device's encoding mode: its properties as getEncodingSetting
// and printInfo read them, and the settings record written back to it.
#pragma once

#include "com.h"
#include "streaming_sdk.h"
#include "tsrecorder.h"

#include <cstdint>

namespace tsr {

// The input's current encoding mode, or empty when it can't be had.
bool currentEncodingMode(sdk::IStreamingDeviceInput *input, ComRef<sdk::IStreamingEncodingMode> &mode);

// Who reads a property: each starts from its own value (see the table).
enum class Reader { Setting, Report };

// Reads property `id` of the mode from the reader's starting value, which a
// read that fails without writing leaves as it is. A failed read of the
// frame rate, the entropy coding or the video bitrate prints its line(s)
// before the caller prints the value; other failures pass in silence.
// `failure`, when given and still S_OK, takes the read's failed HRESULT.
std::int64_t readProperty(sdk::IStreamingEncodingMode *mode, sdk::FourCC id, Reader reader, HRESULT *failure = nullptr);

// The entropy coding is CABAC unless the value says CAVLC.
constexpr bool isCabac(std::int64_t entropy) { return entropy != sdk::kEntropyCavlc; }

// Fills the record from the mode, printing the frame-rate code. `failure`
// as for readProperty, over every read.
void readEncodingSetting(sdk::IStreamingEncodingMode *mode, EncodingSetting &record, HRESULT *failure = nullptr);

// Sets every value of the record on the editable copy, in the order the
// device checks them; the refusal's HRESULT, with its line printed, at the
// first one refused, else S_OK.
HRESULT writeEncodingSetting(sdk::IStreamingMutableEncodingMode *copy, const EncodingSetting &record);

}  // namespace tsr
