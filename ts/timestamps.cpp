/*
 * Finds the PCR, OPCR, PTS and DTS in a transport-stream packet and converts such fields between
 * their split bit layouts and plain tick counts. The locator walks the headers and gives byte
 * offsets, with 0 for an absent field, as byte 0 is the sync byte. The two readers of whole
 * packets call it first and decode only at an offset it found. The field readers and writers check
 * no bounds themselves.
 */
#include "timestamps.h"

namespace ts {
namespace {

// Stream ids whose PES packets have no optional header, hence no PTS/DTS:
// program stream map, padding, private stream 2, ECM, EMM, program stream
// directory, DSM-CC and H.222.1 type E.
bool hasOptionalPesHeader(std::uint8_t streamId) {
    switch (streamId) {
        case 0xBC:
        case 0xBE:
        case 0xBF:
        case 0xF0:
        case 0xF1:
        case 0xF2:
        case 0xF8:
        case 0xFF: return false;
        // Values below 0xBC are no PES stream ids but other start codes, such as 0xBA of a pack
        // header.
        default: return streamId >= 0xBD;
    }
}

}  // namespace

FieldOffsets locateFields(const std::uint8_t *packet, PacketError *error) {
    FieldOffsets at;
    *error = PacketError::None;
    if (packet[0] != kSyncByte) {
        *error = PacketError::SyncByte;
        return at;
    }

    std::size_t payload = 4;
    if (hasAdaptationField(packet)) {
        const std::size_t length = packet[4];
        // With a payload the field leaves at least one payload byte.
        const std::size_t limit = hasPayload(packet) ? 182 : 183;
        if (length > limit) {
            *error = PacketError::AdaptationLength;
            return at;
        }
        if (length > 0) {
            const std::uint8_t flags = packet[5];
            std::size_t next = 6;
            if (flags & 0x10) {
                at.pcr = static_cast<std::uint8_t>(next);
                next += 6;
            }
            if (flags & 0x08) {
                at.opcr = static_cast<std::uint8_t>(next);
                next += 6;
            }
            // `next` is one past the last announced field and may not pass the adaptation field's
            // end: with a PCR alone it is 12, so length 7 fits and length 1 does not.
            if (next > 5 + length) {
                *error = PacketError::AdaptationLength;
                at.pcr = at.opcr = 0;
                return at;
            }
        }
        payload = 5 + length;
    }
    if (!hasPayload(packet) || !payloadUnitStart(packet)) return at;

    const std::uint8_t *pes = packet + payload;
    const std::size_t room = kPacketSize - payload;
    if (room < 4 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return at;  // a section, not PES
    if (!hasOptionalPesHeader(pes[3])) return at;
    if (room < 9) {
        *error = PacketError::TruncatedPesHeader;
        return at;
    }
    if ((pes[6] & 0xC0) != 0x80) return at;  // not the '10' marker of an MPEG-2 PES header

    const unsigned flags = pes[7] >> 6;  // 2: PTS only, 3: PTS and DTS
    const std::size_t headerLength = pes[8];
    const std::size_t need = flags == 3 ? 10 : flags == 2 ? 5 : 0;
    if (need == 0) return at;
    // A payload at byte 175 leaves 13 bytes, one short of the 9 fixed ones plus a PTS of 5.
    if (headerLength < need || 9 + need > room) {
        *error = PacketError::TruncatedPesHeader;
        return at;
    }
    at.pts = static_cast<std::uint8_t>(payload + 9);
    if (flags == 3) at.dts = static_cast<std::uint8_t>(payload + 14);
    return at;
}

std::optional<std::uint64_t> presentationTime(const std::uint8_t *packet) {
    PacketError error;
    const FieldOffsets at = locateFields(packet, &error);
    if (at.pts == 0) return std::nullopt;
    // Its three marker bits are 1 in a PTS an encoder wrote; other bits
    // there are not a time to cut by.
    const std::uint8_t *field = packet + at.pts;
    if ((field[0] & field[2] & field[4] & 0x01) == 0) return std::nullopt;
    return readTimestamp(field);
}

std::optional<ProgramClock> programClock(const std::uint8_t *packet) {
    PacketError error;
    // The error is not looked at: a bad adaptation field leaves the PCR offset 0, while a
    // truncated PES header leaves a PCR found before it usable.
    const FieldOffsets at = locateFields(packet, &error);
    if (at.pcr == 0) return std::nullopt;
    return ProgramClock{readPcr(packet + at.pcr), discontinuity(packet)};
}

std::uint64_t readPcr(const std::uint8_t *f) {
    const auto byte = [f](int i) { return static_cast<std::uint64_t>(f[i]); };
    const std::uint64_t base = (byte(0) << 25) | (byte(1) << 17) | (byte(2) << 9) | (byte(3) << 1) | (byte(4) >> 7);
    const std::uint64_t extension = ((byte(4) & 0x01) << 8) | byte(5);
    // The base counts 90 kHz ticks, each 300 ticks of the 27 MHz clock. 00 00 7B 0C 7E 00 has base
    // 62976 + 24 = 63000, so 18900000.
    return base * 300 + extension;
}

void writePcr(std::uint8_t *f, std::uint64_t ticks27M) {
    ticks27M %= kPcrWrap;
    const std::uint64_t base = ticks27M / 300;
    const std::uint64_t extension = ticks27M % 300;
    f[0] = static_cast<std::uint8_t>(base >> 25);
    f[1] = static_cast<std::uint8_t>(base >> 17);
    f[2] = static_cast<std::uint8_t>(base >> 9);
    f[3] = static_cast<std::uint8_t>(base >> 1);
    // Keeps the six reserved bits as they were. Extension 299 is 0x12B: its ninth bit goes here,
    // 0x2B into the next byte.
    f[4] = static_cast<std::uint8_t>(((base & 1) << 7) | (f[4] & 0x7E) | (extension >> 8));
    f[5] = static_cast<std::uint8_t>(extension);
}

std::uint64_t readTimestamp(const std::uint8_t *f) {
    const auto byte = [f](int i) { return static_cast<std::uint64_t>(f[i]); };
    // Takes 3, 15 and 15 bits from around the marker bits: 21 00 05 BF 21 gives 65536 + 24448 + 16
    // = 90000.
    return ((byte(0) >> 1 & 0x07) << 30) | (byte(1) << 22) | ((byte(2) >> 1) << 15) | (byte(3) << 7) | (byte(4) >> 1);
}

void writeTimestamp(std::uint8_t *f, std::uint64_t ticks90k) {
    ticks90k %= kTimestampWrap;
    // Shifting by 29, not 30, puts the top three bits just above the marker bit; 0xF1 keeps the
    // prefix and that marker.
    f[0] = static_cast<std::uint8_t>((f[0] & 0xF1) | ((ticks90k >> 29) & 0x0E));
    f[1] = static_cast<std::uint8_t>(ticks90k >> 22);
    f[2] = static_cast<std::uint8_t>(((ticks90k >> 14) & 0xFE) | (f[2] & 0x01));
    f[3] = static_cast<std::uint8_t>(ticks90k >> 7);
    f[4] = static_cast<std::uint8_t>(((ticks90k << 1) & 0xFE) | (f[4] & 0x01));
}

}  // namespace ts
