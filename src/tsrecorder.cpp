// The four callback setters and the batch latency. A setter only swaps the
// pointer; readers load it once per call, so a swap during capture takes
// effect at the next batch. The latency is read once per packet.
#include "recorder_state.h"

using tsr::recorder;

extern "C" {

void setDeviceDiscoverCallback(DeviceDiscoverCallback callback) { recorder.deviceDiscoverCallback.store(callback); }
void setDeviceRemovedCallback(DeviceRemovedCallback callback) { recorder.deviceRemovedCallback.store(callback); }
void setModeChangeCallback(ModeChangeCallback callback) { recorder.modeChangeCallback.store(callback); }
void setMPEG2TSPacketCallback(TsPacketCallback callback) { recorder.tsPacketCallback.store(callback); }

int setBatchLatency(int32_t milliseconds) { return recorder.batches.setLatency(milliseconds) ? 1 : 0; }

}  // extern "C"
