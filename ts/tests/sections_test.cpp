// PSI sections gathered from packets: split over packets, after a pointer
// field, and the ones given up (bad CRC, out-of-bounds length, cut short).
#include "sections.h"

#include "packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Sections, Crc32MatchesTheMpegPolynomial) {
    // The CRC-32/MPEG-2 check value of "123456789".
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(ts::crc32(digits, sizeof digits), 0x0376E6E7u);
    EXPECT_EQ(ts::crc32(nullptr, 0), 0xFFFFFFFFu);
}

// A section of `bodySize` bytes after its 3-byte header, CRC appended.
Bytes section(std::size_t bodySize, std::uint8_t tableId = 0x02) {
    const std::size_t length = bodySize + 4;
    Bytes s = {tableId, static_cast<std::uint8_t>(0xB0 | (length >> 8)), static_cast<std::uint8_t>(length)};
    for (std::size_t i = 0; i < bodySize; ++i) s.push_back(static_cast<std::uint8_t>(i * 7));
    const std::uint32_t crc = ts::crc32(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(crc >> shift));
    return s;
}

// The packets of PID 0x100 that carry `s`, starting `pointer` bytes into
// the first payload (after the pointer field), stuffed with 0xFF.
std::vector<Bytes> carry(const Bytes &s, std::size_t pointer = 0) {
    std::vector<Bytes> packets;
    std::size_t at = 0;
    while (at < s.size() || packets.empty()) {
        Bytes p(ts::kPacketSize, 0xFF);
        p[0] = ts::kSyncByte;
        p[1] = packets.empty() ? 0x41 : 0x01;
        p[2] = 0x00;
        p[3] = static_cast<std::uint8_t>(0x10 | (packets.size() & 0x0F));
        std::size_t offset = 4;
        if (packets.empty()) {
            p[4] = static_cast<std::uint8_t>(pointer);
            offset = 5 + pointer;
        }
        const std::size_t n = std::min(s.size() - at, ts::kPacketSize - offset);
        std::copy(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n),
                  p.begin() + static_cast<std::ptrdiff_t>(offset));
        at += n;
        packets.push_back(p);
    }
    return packets;
}

// Feeds the packets; the sections returned, in order.
std::vector<Bytes> collect(ts::SectionCollector &collector, const std::vector<Bytes> &packets) {
    std::vector<Bytes> sections;
    for (const Bytes &p : packets) {
        if (const Bytes *s = collector.packet(p.data())) sections.push_back(*s);
    }
    return sections;
}

TEST(Sections, ASectionOverSeveralPacketsComesWithThosePackets) {
    for (std::size_t body : {std::size_t{9}, std::size_t{400}, std::size_t{1016}}) {
        const Bytes s = section(body);
        const std::vector<Bytes> packets = carry(s, 3);
        ts::SectionCollector collector(12, 1024);
        const std::vector<Bytes> got = collect(collector, packets);
        ASSERT_EQ(got.size(), 1u) << body;
        EXPECT_EQ(got[0], s) << body;
        Bytes joined;
        for (const Bytes &p : packets) joined.insert(joined.end(), p.begin(), p.end());
        EXPECT_EQ(collector.packets(), joined) << body;
    }
}

TEST(Sections, BrokenSectionsAreGivenUpAndTheNextOneIsTaken) {
    const Bytes good = section(400);
    struct Case {
        const char *what;
        std::vector<Bytes> packets;
    };
    Bytes badCrc = good;
    badCrc[100] ^= 0x01;
    std::vector<Bytes> cutShort = carry(good);
    cutShort.pop_back();  // a new section starts before this one is whole
    const Case cases[] = {
        {"CRC wrong", carry(badCrc)},
        {"longer than allowed", carry(section(1100))},
        {"shorter than allowed", carry(section(4))},
        {"cut short by a new section", cutShort},
        {"pointer field past the packet", carry(good, 183)},
    };
    for (const Case &c : cases) {
        ts::SectionCollector collector(12, 1024);
        std::vector<Bytes> packets = c.packets;
        const std::vector<Bytes> next = carry(good);
        packets.insert(packets.end(), next.begin(), next.end());
        const std::vector<Bytes> got = collect(collector, packets);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0], good) << c.what;
    }

    // Continuation packets with no section started are passed over, and
    // reset() drops one half collected.
    ts::SectionCollector collector(12, 1024);
    std::vector<Bytes> packets = carry(good);
    EXPECT_TRUE(collect(collector, {packets[1], packets[2]}).empty());
    EXPECT_TRUE(collect(collector, {packets[0]}).empty());
    collector.reset();
    EXPECT_TRUE(collect(collector, {packets[1], packets[2]}).empty());
}

}  // namespace
