/*
 * Rebuilds PSI sections from the packets of one PID and checks each by its CRC-32. The collector
 * starts afresh at a unit start and otherwise appends payload while a section is open. The length
 * in the section's own header then decides whether to give up, wait or check.
 */
#include "sections.h"

#include "packet.h"

namespace ts {

std::uint32_t crc32(const std::uint8_t *data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= std::uint32_t{data[i]} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void SectionCollector::reset() {
    collecting_ = false;
    bytes_.clear();
    packets_.clear();
}

const std::vector<std::uint8_t> *SectionCollector::packet(const std::uint8_t *p) {
    const std::size_t offset = payloadOffset(p);
    if (offset == 0) return nullptr;
    if (payloadUnitStart(p)) {
        // A new section starts after the pointer field; the bytes before it
        // would end the one collected so far, which is given up instead: a
        // table is sent again soon.
        const std::size_t start = offset + 1 + std::size_t{p[offset]};
        collecting_ = false;
        // A pointer of 183 after a 4-byte header gives 188: no section byte is left here.
        if (start >= kPacketSize) return nullptr;
        collecting_ = true;
        bytes_.assign(p + start, p + kPacketSize);
        packets_.assign(p, p + kPacketSize);
    } else {
        if (!collecting_) return nullptr;
        bytes_.insert(bytes_.end(), p + offset, p + kPacketSize);
        packets_.insert(packets_.end(), p, p + kPacketSize);
    }
    if (bytes_.size() < 3) return nullptr;
    // The 12-bit length counts what follows the 3-byte header: B0 0D gives 3 + 13 = 16.
    const std::size_t length = 3 + ((std::size_t{bytes_[1]} & 0x0F) << 8 | bytes_[2]);
    if (length > maxLength_ || length < minLength_) {
        collecting_ = false;
        return nullptr;
    }
    if (bytes_.size() < length) return nullptr;
    collecting_ = false;
    // Cuts off what follows the section, which would spoil the CRC.
    bytes_.resize(length);
    if (crc32(bytes_.data(), length) != 0) {
        ++crcFailures_;
        return nullptr;
    }
    return &bytes_;
}

}  // namespace ts
