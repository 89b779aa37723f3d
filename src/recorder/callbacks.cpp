// The four callback setters. A setter only swaps the pointer; readers load
// it once per call, so a swap during capture takes effect at the next batch.
#include "recorder/recorder_state.h"

extern "C" {

void setDeviceDiscoverCallback(DeviceDiscoverCallback callback) { tsr::deviceDiscoverCallback.store(callback); }
void setDeviceRemovedCallback(DeviceRemovedCallback callback) { tsr::deviceRemovedCallback.store(callback); }
void setModeChangeCallback(ModeChangeCallback callback) { tsr::modeChangeCallback.store(callback); }
void setMPEG2TSPacketCallback(TsPacketCallback callback) { tsr::tsPacketCallback.store(callback); }

}  // extern "C"
