// The device's own stream: the built-in sample (or a file the scenario
// names) played in a loop, as an encoder delivers it. Each capture starts where a recording can start (the
// beginning of a pass: PAT, PMT, then a key frame) and a stop completes the
// PES packets and sections the capture has begun, so every recording is a
// whole, decodable stream.
#pragma once

#include "looped_stream.h"
#include "simulator.h"

#include <set>

namespace sim {

class LoopedSampleSource final : public PacketSource {
public:
    // Each packet notification carries `packetsPerNotification` 188-byte
    // transport-stream packets. Counting the stream's packets from 1, every
    // `dropEvery`-th is left out and every `corruptEvery`-th that is sent has
    // its transport error flag set, as over a damaged link (0: never).
    explicit LoopedSampleSource(int packetsPerNotification, int dropEvery = 0, int corruptEvery = 0);
    // The same with `stream` in place of the built-in sample.
    LoopedSampleSource(LoopedStream stream, int packetsPerNotification, int dropEvery = 0, int corruptEvery = 0);

    // Due: the presentation time of the notification's first packet.
    Packet next(double &dueSeconds) override;
    // Skips to the start of the next pass, unless at one already.
    void captureStarting() override;
    // For each PID the capture carried, the packets up to (not including) the
    // next one that starts a unit; the others are passed over.
    bool tail(Packet &packet) override;

private:
    // Takes the next stream packet into `out`; false when the link drops it.
    bool takeOne(std::uint8_t *out);

    LoopedStream stream_;
    std::size_t perNotification_;
    std::uint64_t dropEvery_;
    std::uint64_t corruptEvery_;
    std::uint64_t taken_ = 0;
    std::set<std::uint16_t> open_;  // PIDs sent in this capture whose unit may go on
};

}  // namespace sim
