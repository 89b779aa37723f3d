// Reading and rewriting the few MPEG-2 transport-stream fields that change
// when a stream is played in a loop: the continuity counter, PCR and OPCR in
// the adaptation field, and PTS/DTS in a PES header. Nothing here allocates;
// every function takes a pointer to one whole 188-byte packet or to the first
// byte of one field inside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::ts {

constexpr std::size_t kPacketSize = 188;
constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::uint16_t kNullPid = 0x1FFF;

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

inline std::uint16_t pid(const std::uint8_t *packet) {
    return static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}
inline bool payloadUnitStart(const std::uint8_t *packet) { return (packet[1] & 0x40) != 0; }
inline bool hasAdaptationField(const std::uint8_t *packet) { return (packet[3] & 0x20) != 0; }
inline bool hasPayload(const std::uint8_t *packet) { return (packet[3] & 0x10) != 0; }
inline std::uint8_t continuityCounter(const std::uint8_t *packet) { return packet[3] & 0x0F; }
inline void setContinuityCounter(std::uint8_t *packet, std::uint8_t cc) {
    packet[3] = static_cast<std::uint8_t>((packet[3] & 0xF0) | (cc & 0x0F));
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

// A 6-byte PCR or OPCR field, as 27 MHz ticks (base * 300 + extension).
std::uint64_t readPcr(const std::uint8_t *field);
// Writes ticks modulo kPcrWrap, keeping the field's 6 reserved bits.
void writePcr(std::uint8_t *field, std::uint64_t ticks27M);

// A 5-byte PTS or DTS field, as 90 kHz ticks.
std::uint64_t readTimestamp(const std::uint8_t *field);
// Writes ticks modulo kTimestampWrap, keeping the field's 4-bit prefix and
// its three marker bits.
void writeTimestamp(std::uint8_t *field, std::uint64_t ticks90k);

}  // namespace sim::ts
