/*
 * Lays out 188-byte transport packets and strings them into a test stream, with damage put in on
 * purpose. The chained calls append to one byte vector and share two pieces of state: the next
 * counter of each PID, and the last packet, kept for repeating. Counters run modulo 16 and PIDs
 * index a table of 8192, so a PID must stay below that.
 */
#include "ts_stream.h"

#include "packet.h"
#include "timestamps.h"

#include <algorithm>
#include <iterator>

namespace tsrec::test {

std::vector<std::uint8_t> makePacket(const PacketSpec &spec) {
    std::vector<std::uint8_t> p(ts::kPacketSize, spec.fill);
    p[0] = ts::kSyncByte;
    p[1] = static_cast<std::uint8_t>((spec.transportError ? 0x80 : 0) | (spec.unitStart ? 0x40 : 0) |
                                     ((spec.pid >> 8) & 0x1F));
    p[2] = static_cast<std::uint8_t>(spec.pid & 0xFF);
    // A discontinuity flag or a PCR has its place in the adaptation field, and a packet without
    // payload consists of one, so each of these forces it.
    const bool adaptation = spec.adaptation || spec.discontinuity || spec.pcr || !spec.payload;
    const unsigned control = (adaptation ? 2u : 0u) | (spec.payload ? 1u : 0u);
    p[3] = static_cast<std::uint8_t>((control << 4) | (spec.counter & 0x0F));
    if (adaptation) {
        // Adaptation-field-only packets fill the whole packet with it.
        p[4] = spec.payload ? 1 : static_cast<std::uint8_t>(ts::kPacketSize - 5);
        p[5] = spec.discontinuity ? 0x80 : 0x00;
        for (std::size_t i = 6; i < 5u + p[4]; ++i) p[i] = 0xFF;
        if (spec.pcr) {
            // The length covers the flag byte and the six PCR bytes: 1 + 6 = 7. Without payload it
            // is already 183, and the PCR overwrites the first stuffing.
            if (spec.payload) p[4] = 7;
            p[5] |= 0x10;
            ts::writePcr(&p[6], *spec.pcr);
        }
    }
    return p;
}

StreamBuilder &StreamBuilder::run(std::uint16_t pid, int count) {
    for (int i = 0; i < count; ++i) {
        PacketSpec spec;
        spec.pid = pid;
        spec.counter = next_[pid];
        packet(spec);
    }
    return *this;
}

StreamBuilder &StreamBuilder::packet(const PacketSpec &spec) {
    last_ = makePacket(spec);
    bytes_.insert(bytes_.end(), last_.begin(), last_.end());
    next_[spec.pid] = static_cast<std::uint8_t>((spec.counter + (spec.payload ? 1 : 0)) & 0x0F);
    return *this;
}

StreamBuilder &StreamBuilder::pesStart(std::uint16_t pid, std::uint16_t length) {
    PacketSpec spec;
    spec.pid = pid;
    spec.counter = next_[pid];
    spec.unitStart = true;
    std::vector<std::uint8_t> p = makePacket(spec);
    const std::uint8_t header[] = {
        0x00, 0x00, 0x01, 0xE0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
    // With no adaptation field the payload starts at byte 4, so the header lands on its first
    // bytes.
    std::copy(std::begin(header), std::end(header), p.begin() + 4);
    last_ = p;
    bytes_.insert(bytes_.end(), p.begin(), p.end());
    next_[pid] = static_cast<std::uint8_t>((spec.counter + 1) & 0x0F);
    return *this;
}

StreamBuilder &StreamBuilder::tableStart(std::uint16_t pid) {
    PacketSpec spec;
    spec.pid = pid;
    spec.counter = next_[pid];
    spec.unitStart = true;
    spec.fill = 0xFF;
    std::vector<std::uint8_t> p = makePacket(spec);
    p[4] = 0x00;  // pointer field
    p[5] = 0x00;  // table id
    // The payload begins 00 00 B0, which cannot match the PES start code 00 00 01.
    p[6] = 0xB0;
    last_ = p;
    bytes_.insert(bytes_.end(), p.begin(), p.end());
    next_[pid] = static_cast<std::uint8_t>((spec.counter + 1) & 0x0F);
    return *this;
}

StreamBuilder &StreamBuilder::skip(std::uint16_t pid, int gap) {
    // Adds no bytes: with 5 due, a gap of 1 makes the next packet carry 6. A gap of 16 would leave
    // no trace.
    next_[pid] = static_cast<std::uint8_t>((next_[pid] + gap) & 0x0F);
    return *this;
}

StreamBuilder &StreamBuilder::duplicate() {
    // The counters stay as they are, so the next run goes on as if the copy were not there.
    bytes_.insert(bytes_.end(), last_.begin(), last_.end());
    return *this;
}

StreamBuilder &StreamBuilder::bytes(std::size_t count, std::uint8_t value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
}

}  // namespace tsrec::test
