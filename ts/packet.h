// The 4-byte header of an MPEG-2 transport-stream packet and the flags of
// its adaptation field. Every function takes a pointer to one whole
// 188-byte packet and reads or writes only inside it, whatever the bytes
// say; none allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ts {

constexpr std::size_t kPacketSize = 188;
constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::uint16_t kPatPid = 0x0000;
constexpr std::uint16_t kNullPid = 0x1FFF;
constexpr std::size_t kPidCount = 8192;  // PIDs are 13 bits

inline std::uint16_t pid(const std::uint8_t *packet) {
    return static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}
inline bool transportError(const std::uint8_t *packet) { return (packet[1] & 0x80) != 0; }
inline bool payloadUnitStart(const std::uint8_t *packet) { return (packet[1] & 0x40) != 0; }
inline bool hasAdaptationField(const std::uint8_t *packet) { return (packet[3] & 0x20) != 0; }
inline bool hasPayload(const std::uint8_t *packet) { return (packet[3] & 0x10) != 0; }
inline std::uint8_t continuityCounter(const std::uint8_t *packet) { return packet[3] & 0x0F; }
inline void setContinuityCounter(std::uint8_t *packet, std::uint8_t cc) {
    packet[3] = static_cast<std::uint8_t>((packet[3] & 0xF0) | (cc & 0x0F));
}

// The offset of the payload, or 0 when there is none or the adaptation
// field's length runs past the packet.
inline std::size_t payloadOffset(const std::uint8_t *packet) {
    if (!hasPayload(packet)) return 0;
    std::size_t offset = 4;
    if (hasAdaptationField(packet)) offset += 1 + std::size_t{packet[4]};
    return offset < kPacketSize ? offset : 0;
}

// The adaptation field's flags byte, 0 when it has none (no field, or one
// of length 0).
inline std::uint8_t adaptationFlags(const std::uint8_t *packet) {
    return hasAdaptationField(packet) && packet[4] > 0 ? packet[5] : 0;
}
// The discontinuity indicator: the continuity counter and the PCR start
// afresh at this packet.
inline bool discontinuity(const std::uint8_t *packet) { return (adaptationFlags(packet) & 0x80) != 0; }
// The random-access indicator: a decoder can start here (a keyframe).
inline bool randomAccess(const std::uint8_t *packet) { return (adaptationFlags(packet) & 0x40) != 0; }

}  // namespace ts
