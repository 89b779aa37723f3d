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
std::int64_t readProperty(sdk::IStreamingEncodingMode *mode, sdk::FourCC id, Reader reader);

// The entropy coding is CABAC unless the value says CAVLC.
constexpr bool isCabac(std::int64_t entropy) { return entropy != sdk::kEntropyCavlc; }

// Fills the record from the mode, printing the frame-rate code.
void readEncodingSetting(sdk::IStreamingEncodingMode *mode, EncodingSetting &record);

// Sets every value of the record on the editable copy, in the order the
// device checks them; false, with the refusal printed, at the first one
// refused.
bool writeEncodingSetting(sdk::IStreamingMutableEncodingMode *copy, const EncodingSetting &record);

}  // namespace tsr
