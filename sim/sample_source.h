// The device's own stream: the built-in sample played in a loop.
#pragma once

#include "simulator.h"
#include "sim/stream/looped_stream.h"

namespace sim {

class LoopedSampleSource final : public PacketSource {
public:
    // Each packet notification carries `packetsPerNotification` 188-byte
    // transport-stream packets.
    explicit LoopedSampleSource(int packetsPerNotification);
    // Due: the presentation time of the notification's first packet.
    Packet next(double &dueSeconds) override;

private:
    LoopedStream stream_;
    std::size_t perNotification_;
};

}  // namespace sim
