// PSI sections (PAT, PMT and the other tables) as they arrive: split over
// the packets of one PID, each starting after a pointer field. Sections are
// outside input: one whose length is out of bounds, whose CRC is wrong, or
// that a new section cuts short is given up, and the next one is waited for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ts {

// MPEG-2's CRC-32 over a section; a whole section, CRC included, gives 0.
std::uint32_t crc32(const std::uint8_t *data, std::size_t size);

// Gathers the sections of one PID from its packets.
class SectionCollector {
public:
    // Sections shorter than `minLength` or longer than `maxLength`, both
    // counted from the table id and including the CRC, are given up.
    SectionCollector(std::size_t minLength, std::size_t maxLength) : minLength_(minLength), maxLength_(maxLength) {}

    // One whole 188-byte packet of this PID. The section, once whole and
    // its CRC right; nullptr until then, and for every packet of one that
    // is given up. The result stays valid until the next call.
    const std::vector<std::uint8_t> *packet(const std::uint8_t *p);
    // The packets, whole, of the section being collected: right after
    // packet() returned one, those it came in.
    const std::vector<std::uint8_t> &packets() const { return packets_; }
    // Forgets the section being collected.
    void reset();
    // Whole sections given up because their CRC was wrong, so far.
    std::uint64_t crcFailures() const { return crcFailures_; }

private:
    std::size_t minLength_, maxLength_;
    bool collecting_ = false;
    std::vector<std::uint8_t> bytes_;    // the section so far
    std::vector<std::uint8_t> packets_;  // the packets it came in
    std::uint64_t crcFailures_ = 0;
};

}  // namespace ts
