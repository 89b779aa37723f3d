// printInfo's report: the attached device's video input mode and encoding
// mode, one fact per line.
#pragma once

#include "streaming_sdk.h"

namespace tsr {

void printVideoInputMode(sdk::IStreamingDeviceInput *input);
void printEncodingMode(sdk::IStreamingEncodingMode *mode);

}  // namespace tsr
