// Builds transport streams for the tests, packet by packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tsrec::test {

struct PacketSpec {
    std::uint16_t pid = 0x100;
    std::uint8_t counter = 0;
    bool payload = true;
    bool adaptation = false;           // an adaptation field (of 1 flag byte and stuffing)
    bool discontinuity = false;        // its discontinuity indicator (implies adaptation)
    std::optional<std::uint64_t> pcr;  // 27 MHz ticks in its adaptation field (implies adaptation)
    bool transportError = false;
    bool unitStart = false;    // payload_unit_start_indicator
    std::uint8_t fill = 0xAB;  // payload bytes
};

std::vector<std::uint8_t> makePacket(const PacketSpec &spec);

class StreamBuilder {
public:
    // `count` packets with payload on `pid`, its counter running on.
    StreamBuilder &run(std::uint16_t pid, int count);
    // One packet as given; the counter of its PID follows it.
    StreamBuilder &packet(const PacketSpec &spec);
    // The first packet of a PES on `pid`, its header giving `length`
    // (0: unbounded, as video has it).
    StreamBuilder &pesStart(std::uint16_t pid, std::uint16_t length);
    // A table section's first packet (not PES).
    StreamBuilder &tableStart(std::uint16_t pid);
    // The next packet on `pid` skips `gap` counter values.
    StreamBuilder &skip(std::uint16_t pid, int gap = 1);
    // Repeats the last packet unchanged.
    StreamBuilder &duplicate();
    StreamBuilder &bytes(std::size_t count, std::uint8_t value);

    const std::vector<std::uint8_t> &stream() const { return bytes_; }
    std::uint8_t nextCounter(std::uint16_t pid) const { return next_[pid]; }

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> last_;
    std::array<std::uint8_t, 8192> next_{};
};

}  // namespace tsrec::test
