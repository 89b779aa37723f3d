// Reads the two tables a segmenter needs from a transport stream: the PAT,
// for the PID of the first program's PMT, and that PMT, for the video PID.
// Sections may span packets; one whose CRC is wrong, whose length runs past
// what a PAT or PMT can hold, or that is cut short by a new section is
// ignored, and the last good one stands. The packets each good table came
// in are kept, so copies can be put in front of a new file.
#pragma once

#include "sections.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tsrec {

class ProgramTables {
public:
    // One whole 188-byte packet that starts with the sync byte.
    void packet(const std::uint8_t *p);

    std::optional<std::uint16_t> videoPid() const { return videoPid_; }
    std::optional<std::uint16_t> pmtPid() const { return pmtPid_; }
    bool isPat(const std::uint8_t *p) const;
    // The packets of the latest good PAT and PMT, in that order; empty
    // unless both are known.
    std::vector<std::uint8_t> tablePackets() const;

private:
    // PAT and PMT sections are at most 1024 bytes; 12 hold the header, one
    // field of the body and the CRC.
    static constexpr std::size_t kMinSection = 12, kMaxSection = 1024;

    void pat(const std::vector<std::uint8_t> &section, const std::vector<std::uint8_t> &packets);
    void pmt(const std::vector<std::uint8_t> &section, const std::vector<std::uint8_t> &packets);

    ts::SectionCollector patSection_{kMinSection, kMaxSection}, pmtSection_{kMinSection, kMaxSection};
    std::optional<std::uint16_t> pmtPid_, videoPid_;
    std::vector<std::uint8_t> patPackets_, pmtPackets_;
};

}  // namespace tsrec
