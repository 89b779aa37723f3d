// The clocks of a transport stream and where a packet carries them: PCR
// and OPCR in the adaptation field, PTS and DTS in a PES header. Reading,
// rewriting (for a stream played in a loop) and the arithmetic of clocks
// that wrap. Nothing here allocates; every function takes a pointer to one
// whole 188-byte packet or to the first byte of one field inside it.
#pragma once

#include "packet.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ts {

constexpr std::uint64_t kTicksPerSecond = 90000;  // of PTS, DTS and the PCR base

// PTS, DTS and the PCR base count 90 kHz ticks in 33 bits; the full PCR
// (base * 300 + 9-bit extension) counts 27 MHz ticks and wraps with the base.
constexpr std::uint64_t kTimestampWrap = std::uint64_t{1} << 33;
constexpr std::uint64_t kPcrWrap = kTimestampWrap * 300;

// value + delta on a clock that wraps at `wrap`; value must be below wrap.
constexpr std::uint64_t wrapAdd(std::uint64_t value, std::int64_t delta, std::uint64_t wrap) {
    const auto m = static_cast<std::int64_t>(wrap);
    std::int64_t d = delta % m;
    if (d < 0) d += m;
    return (value + static_cast<std::uint64_t>(d)) % wrap;
}

// How far `later` is after `earlier` on a clock that wraps at `wrap`, taking
// the shorter way round: a result in [-wrap/2, wrap/2).
constexpr std::int64_t wrapDiff(std::uint64_t later, std::uint64_t earlier, std::uint64_t wrap) {
    const std::uint64_t forward = (later + wrap - earlier % wrap) % wrap;
    return forward < wrap / 2 ? static_cast<std::int64_t>(forward)
                              : static_cast<std::int64_t>(forward) - static_cast<std::int64_t>(wrap);
}

// Where the time fields of one packet are: byte offsets from the start of the
// packet, 0 when the field is absent (no field can start at offset 0).
struct FieldOffsets {
    std::uint8_t pcr = 0;
    std::uint8_t opcr = 0;
    std::uint8_t pts = 0;
    std::uint8_t dts = 0;
};

enum class PacketError {
    None,
    SyncByte,            // the first byte is not 0x47
    AdaptationLength,    // the adaptation field runs past the packet, or its flags past the field
    TruncatedPesHeader,  // a PES header announces PTS/DTS that do not fit in this packet
};

// Finds the time fields of one packet. A PES header is recognised by its
// start code at the start of a payload unit; its PTS and DTS are located only
// for stream ids that carry the optional header. On a malformed packet the
// offsets found so far are returned and `error` says what is wrong.
FieldOffsets locateFields(const std::uint8_t *packet, PacketError *error);

// The PTS of a packet that starts a PES packet, when its header carries one
// and is whole and well formed (see locateFields) with its marker bits set:
// the one reader of presentation times for every user of a stream.
std::optional<std::uint64_t> presentationTime(const std::uint8_t *packet);

// A packet's PCR, in 27 MHz ticks, and whether the clock starts afresh
// there (the discontinuity indicator): a PCR after a discontinuity has no
// relation to the ones before it.
struct ProgramClock {
    std::uint64_t ticks27M = 0;
    bool discontinuity = false;
};
// None when the packet has no PCR or its adaptation field is malformed.
std::optional<ProgramClock> programClock(const std::uint8_t *packet);

// A 6-byte PCR or OPCR field, as 27 MHz ticks (base * 300 + extension).
std::uint64_t readPcr(const std::uint8_t *field);
// Writes ticks modulo kPcrWrap, keeping the field's 6 reserved bits.
void writePcr(std::uint8_t *field, std::uint64_t ticks27M);

// A 5-byte PTS or DTS field, as 90 kHz ticks.
std::uint64_t readTimestamp(const std::uint8_t *field);
// Writes ticks modulo kTimestampWrap, keeping the field's 4-bit prefix and
// its three marker bits.
void writeTimestamp(std::uint8_t *field, std::uint64_t ticks90k);

}  // namespace ts
