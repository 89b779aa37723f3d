#include "sample_source.h"

#include "sample.h"

#include <chrono>
#include <utility>

namespace sim {

LoopedSampleSource::LoopedSampleSource(int packetsPerNotification, int dropEvery, int corruptEvery)
    : LoopedSampleSource(LoopedStream(sampleStream().data, sampleStream().size), packetsPerNotification, dropEvery,
                         corruptEvery) {}

// A notification size below 1 becomes 1; with 0, next would return an empty packet and leave
// dueSeconds unset.
LoopedSampleSource::LoopedSampleSource(LoopedStream stream, int packetsPerNotification, int dropEvery, int corruptEvery)
    : stream_(std::move(stream)),
      perNotification_(static_cast<std::size_t>(packetsPerNotification < 1 ? 1 : packetsPerNotification)),
      dropEvery_(dropEvery > 0 ? static_cast<std::uint64_t>(dropEvery) : 0),
      corruptEvery_(corruptEvery > 0 ? static_cast<std::uint64_t>(corruptEvery) : 0) {}

// Dropping is tested before corrupting: with intervals 2 and 3, packets 3 and 9 are flagged but 6
// is left out.
bool LoopedSampleSource::takeOne(std::uint8_t *out) {
    stream_.take(out, 1);
    ++taken_;
    if (dropEvery_ != 0 && taken_ % dropEvery_ == 0) return false;
    if (corruptEvery_ != 0 && taken_ % corruptEvery_ == 0) out[1] |= 0x80;  // transport_error_indicator
    return true;
}

Packet LoopedSampleSource::next(double &dueSeconds) {
    Packet packet;
    packet.bytes.resize(perNotification_ * LoopedStream::kPacketSize);
    std::size_t kept = 0;
    while (kept < perNotification_) {
        const double due = std::chrono::duration<double>(stream_.nextTime()).count();
        std::uint8_t *slot = packet.bytes.data() + kept * LoopedStream::kPacketSize;
        // `kept` doesn't move, so the next packet overwrites the dropped one's slot.
        if (!takeOne(slot)) continue;
        if (kept == 0) dueSeconds = due;
        if (ts::hasPayload(slot) && ts::pid(slot) != ts::kNullPid) open_.insert(ts::pid(slot));
        ++kept;
    }
    return packet;
}

void LoopedSampleSource::captureStarting() {
    open_.clear();
    // With 1000 packets per pass and position 2300, 300 are behind and 700 are skipped, without
    // counting in taken_.
    const auto intoPass = static_cast<std::size_t>(stream_.position() % stream_.packetsPerLoop());
    if (intoPass == 0) return;
    std::uint8_t skipped[LoopedStream::kPacketSize];
    for (std::size_t i = intoPass; i < stream_.packetsPerLoop(); ++i) stream_.take(skipped, 1);
}

// A full notification returns early and keeps open_, so further calls carry on until one returns
// false. The last notification may be shorter.
bool LoopedSampleSource::tail(Packet &packet) {
    packet.bytes.clear();
    std::uint8_t next[LoopedStream::kPacketSize];
    // A pass holds every PID, so one pass is always enough to close them all.
    for (std::size_t budget = stream_.packetsPerLoop(); !open_.empty() && budget > 0; --budget) {
        stream_.take(next, 1);
        // A tail packet the link would drop is still one that goes missing.
        ++taken_;
        const std::uint16_t pid = ts::pid(next);
        if (open_.count(pid) == 0 || !ts::hasPayload(next)) continue;
        if (ts::payloadUnitStart(next)) {
            open_.erase(pid);  // its unit is whole; the next one is not sent
            continue;
        }
        if (dropEvery_ != 0 && taken_ % dropEvery_ == 0) continue;
        if (corruptEvery_ != 0 && taken_ % corruptEvery_ == 0) next[1] |= 0x80;
        packet.bytes.insert(packet.bytes.end(), next, next + LoopedStream::kPacketSize);
        if (packet.bytes.size() == perNotification_ * LoopedStream::kPacketSize) return true;
    }
    open_.clear();
    return !packet.bytes.empty();
}

}  // namespace sim
