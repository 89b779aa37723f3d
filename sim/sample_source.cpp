#include "sample_source.h"

#include "sim/stream/sample.h"

#include <chrono>

namespace sim {

LoopedSampleSource::LoopedSampleSource(int packetsPerNotification)
    : stream_(sampleStream().data, sampleStream().size),
      perNotification_(static_cast<std::size_t>(packetsPerNotification < 1 ? 1 : packetsPerNotification)) {}

Packet LoopedSampleSource::next(double &dueSeconds) {
    dueSeconds = std::chrono::duration<double>(stream_.nextTime()).count();
    Packet packet;
    packet.bytes = stream_.take(perNotification_);
    return packet;
}

}  // namespace sim
