// LoopedStream: plays a short MPEG-2 transport stream in a loop as one
// endless, continuous stream.
//
// A recording of any length made from it is a valid stream: on every pass
// after the first,
//  - continuity counters carry on from the previous pass, per PID (packets of
//    the null PID are left alone);
//  - PCR and OPCR move on by the loop duration times the pass number, modulo
//    2^33 * 300 (33-bit base, 9-bit extension);
//  - PTS and DTS in PES headers move on by the same amount, modulo 2^33;
//  - every other byte, PAT, PMT and all sections included, is the source's.
// The first pass is the source, byte for byte.
//
// Loop duration. For each PID that carries PES packets with timestamps, the
// span from its smallest to its largest PTS plus the shortest distance
// between two of its PTS values is the time that PID's content lasts (the
// last frame lasts one frame period); the same is done for DTS. The loop
// duration is the largest of these, so no stream's timestamps ever go back
// or repeat at the splice, and a source made to end all its streams on the
// same tick (scripts/make-sample does) loops with no gap at all. This assumes
// each PES holds one frame, or at least that a PID's last PES lasts no longer
// than its shortest. A source with no such PID falls back to the span of its
// PCRs plus their mean distance.
//
// Timing. Each packet has a presentation time: its PCR where it carries one,
// otherwise interpolated in proportion to the packet's position between the
// PCRs before and after it (across the splice for the packets before the
// first and after the last PCR of the source). Times are counted from the
// first packet of the first pass and never wrap, so a caller delivers in real
// time by sending packet i at start + timeOf(i).
//
// Delivering in real time, N packets at a time:
//     sim::LoopedStream stream(bytes, size);
//     const auto start = std::chrono::steady_clock::now();
//     for (;;) {
//         std::this_thread::sleep_until(
//             start + std::chrono::duration_cast<std::chrono::nanoseconds>(stream.nextTime()));
//         stream.take(buffer, N);  // N * 188 bytes
//         ...hand the buffer on...
//     }
//
// Not thread-safe: one thread takes packets; const members may be read by
// others only while no take() or rewind() runs. Copies are cheap: they share
// the source's bytes and analysis, each with a position of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "timestamps.h"

namespace sim {

// Time in ticks of the 27 MHz system clock, the unit of the PCR.
using StreamTime = std::chrono::duration<std::int64_t, std::ratio<1, 27'000'000>>;

class LoopedStream {
public:
    static constexpr std::size_t kPacketSize = ts::kPacketSize;

    // Copies `size` bytes of whole 188-byte packets. Throws std::invalid_argument
    // naming the packet and the reason when the bytes cannot be looped: empty,
    // not a whole number of packets, a lost sync byte, a malformed adaptation
    // field or PES header, no PCR, PCRs from more than one PID or not
    // increasing, or a loop duration that would not move the PCR forward.
    LoopedStream(const std::uint8_t *data, std::size_t size);
    // The same, taking the bytes over.
    explicit LoopedStream(std::vector<std::uint8_t> bytes);

    std::size_t packetsPerLoop() const { return source_->packets.size() / kPacketSize; }
    // The source's bytes, as given.
    const std::vector<std::uint8_t> &sourceBytes() const { return source_->packets; }
    // The time one pass lasts; the timestamps of pass k are the source's
    // plus k times this. Always a whole number of 90 kHz ticks.
    StreamTime loopDuration() const { return StreamTime{source_->loopTicks90k * 300}; }
    // Packets taken since construction or the last rewind().
    std::uint64_t position() const { return position_; }

    // Presentation time of packet `index` (0 = first packet of the first
    // pass), relative to packet 0. Increases with index: strictly, unless two
    // PCRs are fewer 27 MHz ticks apart than packets.
    StreamTime timeOf(std::uint64_t index) const;
    // When the packet that take() returns next is due.
    StreamTime nextTime() const { return timeOf(position_); }

    // Writes the next `count` packets (count * 188 bytes) to `out` and returns
    // the number of bytes written.
    std::size_t take(std::uint8_t *out, std::size_t count);
    std::vector<std::uint8_t> take(std::size_t count);

    // Starts again at packet 0 of the first pass, with the source's counters
    // and timestamps.
    void rewind();

private:
    struct PacketInfo {
        ts::FieldOffsets at;
        std::uint16_t slot;  // index into the per-PID tables
    };

    // The source and how it loops, shared by copies (a device each), which
    // play it independently.
    struct Source {
        std::vector<std::uint8_t> packets;
        std::vector<PacketInfo> info;
        std::vector<std::int64_t> times;      // per packet of a pass, 27 MHz ticks from packet 0
        std::vector<std::uint8_t> ccAdvance;  // per slot: how far a whole pass moves its counter
        std::vector<bool> ccRewrite;          // per slot: false for the null PID
        std::int64_t loopTicks90k = 0;
    };

    static std::shared_ptr<const Source> analyse(std::vector<std::uint8_t> packets);
    void nextPass();
    void emit(std::size_t index, std::uint8_t *out) const;

    std::shared_ptr<const Source> source_;

    // State of the pass being taken.
    std::uint64_t position_ = 0;
    std::size_t indexInPass_ = 0;
    std::vector<std::uint8_t> ccShift_;  // per slot
    std::uint64_t timestampShift_ = 0;   // 90 kHz, modulo 2^33
    std::uint64_t pcrShift_ = 0;         // 27 MHz, modulo 2^33 * 300
};

}  // namespace sim
