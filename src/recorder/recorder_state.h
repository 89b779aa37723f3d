// The recorder state: one set of process-wide variables shared by the
// exports (host threads) and the two sinks (SDK threads).
#pragma once

#include "sdk/streaming_sdk.h"
#include "tsrecorder.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tsr {

constexpr std::int32_t kPacketBufferSize = 0x20000;

// Touched only by initRecorders and shutdownRecorders.
extern sdk::IStreamingDiscovery *discovery;

// Written by the first arrival, read by the exports; holds one reference.
extern std::atomic<sdk::IStreamingDeviceInput *> attachedInput;

// The batch buffer. bufferMutex serialises the packet path, the final
// flushes and the buffer's allocation and release.
extern std::mutex bufferMutex;
extern std::uint8_t *packetBuffer;     // kPacketBufferSize bytes, or null
extern std::int32_t packetBufferFill;  // 0 <= fill < kPacketBufferSize between packets

extern std::atomic<DeviceDiscoverCallback> deviceDiscoverCallback;
extern std::atomic<DeviceRemovedCallback> deviceRemovedCallback;
extern std::atomic<ModeChangeCallback> modeChangeCallback;
extern std::atomic<TsPacketCallback> tsPacketCallback;

}  // namespace tsr
