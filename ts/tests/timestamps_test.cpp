// The clocks of a transport stream: wrap arithmetic of the 33-bit clocks,
// the bit layout of PCR and PTS/DTS fields against known encodings, finding
// those fields in a packet, and the readers of a PTS and a PCR built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <vector>

#include "timestamps.h"

namespace {

using namespace ts;

constexpr std::uint64_t kTs = kTimestampWrap;
constexpr std::uint64_t kPcr = kPcrWrap;

struct WrapCase {
    std::uint64_t wrap, value;
    std::int64_t delta;
    std::uint64_t sum;
};

TEST(Timestamps, WrapAddStaysOnTheClock) {
    // clang-format off
    const WrapCase cases[] = {
        {kTs, 0, 0, 0},
        {kTs, 1000, 2600, 3600},
        {kTs, kTs - 1, 1, 0},                  // the 33-bit wrap
        {kTs, kTs - 3600, 7200, 3600},
        {kTs, 5, -10, kTs - 5},                // backwards through 0
        {kTs, 0, static_cast<std::int64_t>(kTs) * 3 + 7, 7},
        {kPcr, kPcr - 1, 1, 0},                // PCR wraps with its 33-bit base
        {kPcr, kPcr - 300, 600, 300},
        {kPcr, kTs - 1, 1, kTs},               // ... not at 2^33
    };
    // clang-format on
    for (const WrapCase &c : cases) {
        EXPECT_EQ(wrapAdd(c.value, c.delta, c.wrap), c.sum) << c.value << " + " << c.delta << " mod " << c.wrap;
    }
}

TEST(Timestamps, WrapDiffTakesTheShortWayRound) {
    // clang-format off
    const WrapCase cases[] = {  // sum is `later`, value is `earlier`, delta the expected difference
        {kTs, 100, 3500, 3600},
        {kTs, 3600, -3500, 100},
        {kTs, kTs - 2, 5, 3},                  // across the wrap
        {kTs, 3, -5, kTs - 2},
        {kTs, 0, -static_cast<std::int64_t>(kTs / 2), kTs / 2},  // half way round counts as behind
        {kTs, 0, static_cast<std::int64_t>(kTs / 2) - 1, kTs / 2 - 1},
        {kPcr, kPcr - 300, 600, 300},
        {kPcr, kTs, 1, kTs + 1},
    };
    // clang-format on
    for (const WrapCase &c : cases) {
        EXPECT_EQ(wrapDiff(c.sum, c.value, c.wrap), c.delta) << c.sum << " - " << c.value << " mod " << c.wrap;
    }
}

struct TimestampCase {
    std::array<std::uint8_t, 5> bytes;
    std::uint64_t ticks;
};

TEST(Timestamps, TimestampFieldsMatchKnownEncodings) {
    // clang-format off
    const TimestampCase cases[] = {
        {{0x21, 0x00, 0x01, 0x00, 0x01}, 0},
        {{0x21, 0x00, 0x05, 0xBF, 0x21}, 90000},
        {{0x11, 0x00, 0x07, 0xD8, 0x61}, 126000},        // a DTS: prefix 0001
        {{0x31, 0x00, 0x09, 0x10, 0xA1}, 133200},        // a PTS followed by a DTS: prefix 0011
        {{0x2F, 0xFF, 0xFF, 0xFF, 0xFF}, kTs - 1},
        {{0x29, 0x00, 0x01, 0x00, 0x01}, std::uint64_t{1} << 32},
    };
    // clang-format on
    for (const TimestampCase &c : cases) {
        EXPECT_EQ(readTimestamp(c.bytes.data()), c.ticks);
        std::array<std::uint8_t, 5> written{static_cast<std::uint8_t>(c.bytes[0] & 0xF1), 0x01, 0x01, 0x01, 0x01};
        writeTimestamp(written.data(), c.ticks);
        EXPECT_EQ(written, c.bytes) << c.ticks;
    }
}

TEST(Timestamps, TimestampWriteWrapsAndKeepsPrefixAndMarkers) {
    std::array<std::uint8_t, 5> field{0x31, 0x00, 0x01, 0x00, 0x01};
    writeTimestamp(field.data(), kTs + 90000);
    EXPECT_EQ(field, (std::array<std::uint8_t, 5>{0x31, 0x00, 0x05, 0xBF, 0x21}));
    // Whatever the source had in the non-value bits stays.
    std::array<std::uint8_t, 5> bare{0x20, 0x00, 0x00, 0x00, 0x00};
    writeTimestamp(bare.data(), kTs - 1);
    EXPECT_EQ(bare, (std::array<std::uint8_t, 5>{0x2E, 0xFF, 0xFE, 0xFF, 0xFE}));
}

struct PcrCase {
    std::array<std::uint8_t, 6> bytes;
    std::uint64_t ticks27M;
};

TEST(Timestamps, PcrFieldsMatchKnownEncodings) {
    // clang-format off
    const PcrCase cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x7E, 0x00}, 0},
        {{0x00, 0x00, 0x7B, 0x0C, 0x7E, 0x00}, 18900000},           // base 63000
        {{0x00, 0x00, 0x00, 0x00, 0xFE, 0x00}, 300},                // base 1: the low bit of byte 4
        {{0x00, 0x00, 0x00, 0x00, 0x7F, 0x2B}, 299},                // extension 299 uses bit 8
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2B}, kPcr - 1},
    };
    // clang-format on
    for (const PcrCase &c : cases) {
        EXPECT_EQ(readPcr(c.bytes.data()), c.ticks27M);
        std::array<std::uint8_t, 6> written{0, 0, 0, 0, 0x7E, 0};
        writePcr(written.data(), c.ticks27M);
        EXPECT_EQ(written, c.bytes) << c.ticks27M;
    }
    std::array<std::uint8_t, 6> wrapped{0, 0, 0, 0, 0x7E, 0};
    writePcr(wrapped.data(), kPcr + 18900000);
    EXPECT_EQ(wrapped, cases[1].bytes);
    std::array<std::uint8_t, 6> reservedClear{};  // the reserved bits are the source's, even if not all ones
    writePcr(reservedClear.data(), kPcr - 1);
    EXPECT_EQ(reservedClear, (std::array<std::uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x2B}));
}

std::vector<std::uint8_t> packet(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> p(kPacketSize, 0xFF);
    std::copy(head.begin(), head.end(), p.begin());
    return p;
}

struct LocateCase {
    const char *what;
    std::vector<std::uint8_t> bytes;
    FieldOffsets expected;
    PacketError error;
};

TEST(Timestamps, LocateFindsTimeFieldsAndRejectsBrokenPackets) {
    const PacketError ok = PacketError::None;
    const PacketError adaptation = PacketError::AdaptationLength;
    // clang-format off
    const LocateCase cases[] = {
        {"PCR in an adaptation field",
         packet({0x47, 0x41, 0x00, 0x30, 0x07, 0x10, 0, 0, 0, 0, 0x7E, 0}), {6, 0, 0, 0}, ok},
        {"PCR and OPCR", packet({0x47, 0x01, 0x00, 0x30, 0x0D, 0x18}), {6, 12, 0, 0}, ok},
        {"OPCR alone", packet({0x47, 0x01, 0x00, 0x30, 0x07, 0x08}), {0, 6, 0, 0}, ok},
        {"PES with PTS",
         packet({0x47, 0x41, 0x01, 0x10, 0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5}), {0, 0, 13, 0}, ok},
        {"PCR then PES with PTS and DTS",
         packet({0x47, 0x41, 0x00, 0x30, 0x07, 0x50, 0, 0, 0, 0, 0x7E, 0, 0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 10}),
         {6, 0, 21, 26}, ok},
        {"PES without timestamps", packet({0x47, 0x41, 0x01, 0x10, 0, 0, 1, 0xE0, 0, 0, 0x80, 0x00, 0}), {}, ok},
        {"padding stream has no header",
         packet({0x47, 0x41, 0x01, 0x10, 0, 0, 1, 0xBE, 0, 0x10, 0x80, 0xC0, 10}), {}, ok},
        {"PES continuation, no unit start",
         packet({0x47, 0x01, 0x01, 0x10, 0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5}), {}, ok},
        {"PAT section",
         packet({0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00}), {}, ok},
        {"adaptation field only, stuffing", packet({0x47, 0x01, 0x00, 0x20, 183, 0x00}), {}, ok},
        {"lost sync", packet({0x46, 0x41, 0x00, 0x30, 0x07, 0x10}), {}, PacketError::SyncByte},
        {"adaptation field too long for a payload", packet({0x47, 0x01, 0x00, 0x30, 183, 0x00}), {}, adaptation},
        {"adaptation field past the packet", packet({0x47, 0x01, 0x00, 0x20, 184, 0x00}), {}, adaptation},
        {"PCR flag in a one-byte field", packet({0x47, 0x01, 0x00, 0x30, 0x01, 0x10}), {}, adaptation},
        {"PTS and DTS announced, header too short",
         packet({0x47, 0x41, 0x01, 0x10, 0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 5}), {}, PacketError::TruncatedPesHeader},
    };
    // clang-format on
    for (const LocateCase &c : cases) {
        PacketError error;
        const FieldOffsets at = locateFields(c.bytes.data(), &error);
        EXPECT_EQ(error, c.error) << c.what;
        if (error != ok) continue;
        EXPECT_EQ(at.pcr, c.expected.pcr) << c.what;
        EXPECT_EQ(at.opcr, c.expected.opcr) << c.what;
        EXPECT_EQ(at.pts, c.expected.pts) << c.what;
        EXPECT_EQ(at.dts, c.expected.dts) << c.what;
    }

    // A PES header that starts too close to the end of the packet to hold its PTS.
    std::vector<std::uint8_t> late = packet({0x47, 0x41, 0x01, 0x30, 176, 0x00});
    const std::uint8_t tail[] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};  // starts at byte 181
    std::copy(std::begin(tail), std::begin(tail) + 7, late.begin() + 181);
    PacketError error;
    locateFields(late.data(), &error);
    EXPECT_EQ(error, PacketError::TruncatedPesHeader);
}

// A packet that starts a video PES with PTS 90000 (header length 5), and
// what makes it no presentation time: the reader is strict where a wrong
// time would misplace a cut.
TEST(Timestamps, PresentationTimeOnlyFromAWholeWellFormedHeader) {
    const std::vector<std::uint8_t> good =
        packet({0x47, 0x41, 0x01, 0x10, 0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0x00, 0x05, 0xBF, 0x21});
    ASSERT_EQ(presentationTime(good.data()), std::optional<std::uint64_t>(90000));
    const std::vector<std::uint8_t> withDts = packet(
        {0x47, 0x41, 0x01, 0x10, 0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 10, 0x31, 0x00, 0x09, 0x10, 0xA1, 0x11, 0, 1, 0, 1});
    EXPECT_EQ(presentationTime(withDts.data()), std::optional<std::uint64_t>(133200));

    struct Case {
        const char *what;
        std::size_t at;
        std::uint8_t value;
    };
    const Case broken[] = {
        {"no unit start", 1, 0x01},
        {"no start code", 6, 0x02},
        {"a stream id without the optional header (padding)", 7, 0xBE},
        {"not the '10' marker of an MPEG-2 header", 10, 0x40},
        {"no PTS flag", 11, 0x00},
        {"header length shorter than its PTS", 12, 4},
        {"first marker bit clear", 13, 0x20},
        {"second marker bit clear", 15, 0x04},
        {"third marker bit clear", 17, 0x20},
        {"lost sync", 0, 0x46},
    };
    for (const Case &c : broken) {
        std::vector<std::uint8_t> p = good;
        p[c.at] = c.value;
        EXPECT_EQ(presentationTime(p.data()), std::nullopt) << c.what;
    }
}

TEST(Timestamps, ProgramClockComesWithItsDiscontinuityIndicator) {
    // PCR base 63000 (18900000 ticks), extension 0.
    std::vector<std::uint8_t> p = packet({0x47, 0x41, 0x00, 0x30, 0x07, 0x10, 0x00, 0x00, 0x7B, 0x0C, 0x7E, 0x00});
    std::optional<ProgramClock> clock = programClock(p.data());
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->ticks27M, 18900000u);
    EXPECT_FALSE(clock->discontinuity);

    p[5] = 0x90;  // discontinuity indicator and PCR flag
    clock = programClock(p.data());
    ASSERT_TRUE(clock);
    EXPECT_TRUE(clock->discontinuity);
    EXPECT_EQ(clock->ticks27M, 18900000u);

    const std::vector<std::uint8_t> none[] = {
        packet({0x47, 0x41, 0x00, 0x30, 0x07, 0x80}),        // a discontinuity, but no PCR
        packet({0x47, 0x41, 0x00, 0x10, 0x00, 0x00}),        // no adaptation field
        packet({0x47, 0x41, 0x00, 0x30, 0x01, 0x10}),        // the PCR flag in a field too short for it
        packet({0x47, 0x01, 0x00, 0x20, 184, 0x10}),         // a field past the packet
        packet({0x46, 0x41, 0x00, 0x30, 0x07, 0x10, 0, 0}),  // lost sync
    };
    for (const std::vector<std::uint8_t> &q : none) EXPECT_FALSE(programClock(q.data())) << int{q[5]};
}

}  // namespace
