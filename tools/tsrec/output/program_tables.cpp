/*
 * Follows one program's PAT and PMT through a transport stream, packet by packet. Each table has
 * its own collector, and a completed section updates the state: the PAT yields the PMT's PID,
 * without which no PMT packet is recognised, and the PMT yields the video PID. The packets of both
 * accepted tables are kept as a matching pair.
 */
#include "output/program_tables.h"

#include "packet.h"

namespace tsrec {

namespace {

constexpr std::uint8_t kPatTableId = 0x00;
constexpr std::uint8_t kPmtTableId = 0x02;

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

bool ProgramTables::isPat(const std::uint8_t *p) const { return ts::pid(p) == ts::kPatPid && ts::payloadUnitStart(p); }

std::vector<std::uint8_t> ProgramTables::tablePackets() const {
    if (patPackets_.empty() || pmtPackets_.empty()) return {};
    std::vector<std::uint8_t> packets = patPackets_;
    packets.insert(packets.end(), pmtPackets_.begin(), pmtPackets_.end());
    return packets;
}

void ProgramTables::packet(const std::uint8_t *p) {
    const std::uint16_t pid = ts::pid(p);
    if (pid == ts::kPatPid) {
        if (const std::vector<std::uint8_t> *section = patSection_.packet(p)) pat(*section, patSection_.packets());
    } else if (pmtPid_ && pid == *pmtPid_) {
        if (const std::vector<std::uint8_t> *section = pmtSection_.packet(p)) pmt(*section, pmtSection_.packets());
    }
}

void ProgramTables::pat(const std::vector<std::uint8_t> &section, const std::vector<std::uint8_t> &packets) {
    if (section[0] != kPatTableId || (section[5] & 0x01) == 0) return;  // not a PAT, or not current
    std::optional<std::uint16_t> pmtPid;
    // Entries of 4 bytes lie between the 8-byte header and the 4-byte CRC: a 16-byte section holds
    // one, a 12-byte one none, which leaves the previous PAT standing.
    for (std::size_t at = 8; at + 4 <= section.size() - 4; at += 4) {
        const unsigned program = (unsigned{section[at]} << 8) | section[at + 1];
        if (program == 0) continue;  // the network PID
        pmtPid = static_cast<std::uint16_t>(((section[at + 2] & 0x1F) << 8) | section[at + 3]);
        break;
    }
    if (!pmtPid || *pmtPid == ts::kPatPid) return;
    // The old program's PMT must not be paired with this PAT: until the new one arrives,
    // tablePackets() is empty and there is no video PID.
    if (pmtPid != pmtPid_) {
        pmtPid_ = pmtPid;
        videoPid_.reset();
        pmtPackets_.clear();
        pmtSection_.reset();
    }
    patPackets_ = packets;
}

void ProgramTables::pmt(const std::vector<std::uint8_t> &section, const std::vector<std::uint8_t> &packets) {
    if (section[0] != kPmtTableId || (section[5] & 0x01) == 0) return;
    const std::size_t end = section.size() - 4;  // before the CRC
    // The program's descriptors come first: with a length of 6, the streams start at 18. An
    // overlong length fails the loop's test.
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
    // Assigned even when empty: a PMT without video clears the PID an earlier one gave.
    videoPid_ = video;
    pmtPackets_ = packets;
}

}  // namespace tsrec
