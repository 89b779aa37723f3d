#include "output/program_tables.h"

#include "ts_checker.h"

namespace tsrec {

namespace {

constexpr std::uint16_t kPatPid = 0;
constexpr std::uint8_t kPatTableId = 0x00;
constexpr std::uint8_t kPmtTableId = 0x02;
constexpr std::size_t kMaxSection = 1024;  // PAT and PMT sections are at most this long
constexpr std::size_t kMinSection = 12;    // header, one field of the body, CRC

bool isVideo(std::uint8_t streamType) {
    switch (streamType) {
        case 0x01:  // MPEG-1 video
        case 0x02:  // MPEG-2 video
        case 0x10:  // MPEG-4 part 2
        case 0x1B:  // H.264
        case 0x24:  // H.265
        case 0x42:  // AVS
        case 0xEA:  // VC-1
            return true;
        default: return false;
    }
}

}  // namespace

std::uint32_t mpegCrc32(const std::uint8_t *data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= std::uint32_t{data[i]} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

bool ProgramTables::isPat(const std::uint8_t *p) const { return tsPid(p) == kPatPid && (p[1] & 0x40) != 0; }

std::vector<std::uint8_t> ProgramTables::tablePackets() const {
    if (patPackets_.empty() || pmtPackets_.empty()) return {};
    std::vector<std::uint8_t> packets = patPackets_;
    packets.insert(packets.end(), pmtPackets_.begin(), pmtPackets_.end());
    return packets;
}

void ProgramTables::packet(const std::uint8_t *p) {
    const std::uint16_t pid = tsPid(p);
    if (pid == kPatPid) {
        if (const std::vector<std::uint8_t> *section = collect(patSection_, p)) pat(*section, patSection_.packets);
    } else if (pmtPid_ && pid == *pmtPid_) {
        if (const std::vector<std::uint8_t> *section = collect(pmtSection_, p)) pmt(*section, pmtSection_.packets);
    }
}

const std::vector<std::uint8_t> *ProgramTables::collect(Section &section, const std::uint8_t *p) {
    std::size_t offset = tsPayloadOffset(p);
    if (offset == 0) return nullptr;
    if ((p[1] & 0x40) != 0) {
        // A new section starts after the pointer field; the bytes before it
        // would end the one collected so far, which is given up instead: a
        // table is sent again soon.
        const std::size_t start = offset + 1 + std::size_t{p[offset]};
        section.collecting = false;
        if (start >= kTsPacketSize) return nullptr;
        section.collecting = true;
        section.bytes.assign(p + start, p + kTsPacketSize);
        section.packets.assign(p, p + kTsPacketSize);
    } else {
        if (!section.collecting) return nullptr;
        section.bytes.insert(section.bytes.end(), p + offset, p + kTsPacketSize);
        section.packets.insert(section.packets.end(), p, p + kTsPacketSize);
    }
    if (section.bytes.size() < 3) return nullptr;
    const std::size_t length = 3 + ((std::size_t{section.bytes[1]} & 0x0F) << 8 | section.bytes[2]);
    if (length > kMaxSection || length < kMinSection) {
        section.collecting = false;
        return nullptr;
    }
    if (section.bytes.size() < length) return nullptr;
    section.collecting = false;
    section.bytes.resize(length);
    if (mpegCrc32(section.bytes.data(), length) != 0) return nullptr;
    return &section.bytes;
}

void ProgramTables::pat(const std::vector<std::uint8_t> &section, const std::vector<std::uint8_t> &packets) {
    if (section[0] != kPatTableId || (section[5] & 0x01) == 0) return;  // not a PAT, or not current
    std::optional<std::uint16_t> pmtPid;
    for (std::size_t at = 8; at + 4 <= section.size() - 4; at += 4) {
        const unsigned program = (unsigned{section[at]} << 8) | section[at + 1];
        if (program == 0) continue;  // the network PID
        pmtPid = static_cast<std::uint16_t>(((section[at + 2] & 0x1F) << 8) | section[at + 3]);
        break;
    }
    if (!pmtPid || *pmtPid == kPatPid) return;
    if (pmtPid != pmtPid_) {
        pmtPid_ = pmtPid;
        videoPid_.reset();
        pmtPackets_.clear();
        pmtSection_ = {};
    }
    patPackets_ = packets;
}

void ProgramTables::pmt(const std::vector<std::uint8_t> &section, const std::vector<std::uint8_t> &packets) {
    if (section[0] != kPmtTableId || (section[5] & 0x01) == 0) return;
    const std::size_t end = section.size() - 4;  // before the CRC
    std::size_t at = 12 + ((std::size_t{section[10]} & 0x0F) << 8 | section[11]);
    std::optional<std::uint16_t> video;
    while (at + 5 <= end) {
        const std::uint8_t type = section[at];
        const auto pid = static_cast<std::uint16_t>(((section[at + 1] & 0x1F) << 8) | section[at + 2]);
        const std::size_t infoLength = (std::size_t{section[at + 3]} & 0x0F) << 8 | section[at + 4];
        if (isVideo(type)) {
            video = pid;
            break;
        }
        at += 5 + infoLength;
    }
    videoPid_ = video;
    pmtPackets_ = packets;
}

}  // namespace tsrec
