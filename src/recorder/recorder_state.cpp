#include "recorder/recorder_state.h"

namespace tsr {

sdk::IStreamingDiscovery *discovery = nullptr;
std::atomic<sdk::IStreamingDeviceInput *> attachedInput{nullptr};

std::mutex bufferMutex;
std::uint8_t *packetBuffer = nullptr;
std::int32_t packetBufferFill = 0;

std::atomic<DeviceDiscoverCallback> deviceDiscoverCallback{nullptr};
std::atomic<DeviceRemovedCallback> deviceRemovedCallback{nullptr};
std::atomic<ModeChangeCallback> modeChangeCallback{nullptr};
std::atomic<TsPacketCallback> tsPacketCallback{nullptr};

}  // namespace tsr
