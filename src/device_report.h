// printInfo's report: the attached device's video input mode and encoding
// mode, one fact per line.
#pragma once

#include "sdk/streaming_sdk.h"

namespace tsr {

void printVideoInputMode(sdk::IStreamingDeviceInput *input);
void printEncodingMode(sdk::IStreamingEncodingMode *mode);

}  // namespace tsr
