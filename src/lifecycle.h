// The steps the exports take to start and end the recorder, each on the
// recorder state. The exports (tsrecorder.cpp) call them in their order.
#pragma once

#include "streaming_sdk.h"

namespace tsr {

// Keeps the module mapped until the process ends: the SDK keeps the sinks
// this library hands it and may call or release them after the host has
// freed the library (a managed host's unload, a plugin host).
void pinModule();

// COM (multithreaded) and Media Foundation on the calling thread. False,
// with the failure printed, when either refuses.
bool startPlatform();

// Creates the SDK's discovery object and hands it the notification sink.
// False, with the reason printed, when the SDK is missing or refuses the
// sink; nothing of the attempt is kept but a sink the SDK may still hold.
bool startDiscovery();

// Whether a discovery is running.
bool discovering();

// Stops discovery, if one runs. Its sink falls silent first, so nothing
// that arrives during the removal reaches the host.
void endDiscovery();

// The device's stop, then the final batch on the calling thread, then the
// count of bytes dropped since shutdownRecorders, if any.
HRESULT endCapture(sdk::IStreamingDeviceInput *input);

// Lets go of the attached input: ends a capture this library started on it
// as stopCapture does (the device's stop, then the final batch), removes the
// capture sink from it and releases it. initRecorders does this before it
// attaches anew; outside of that the device stays attached.
void detachInput();

}  // namespace tsr
