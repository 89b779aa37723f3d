// The packet header and adaptation-field flags, read from packets built
// bit by bit, malformed ones included: the readers never look past the
// packet and say "none" where the field is not there.
#include "packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace {

using Packet = std::array<std::uint8_t, ts::kPacketSize>;

// Bytes past `head` are 0xFF, not 0, so a reader that takes a byte the case left out finds flags
// set and a length of 255. `head` must fit in 188 bytes, as the copy has no check.
Packet packet(std::initializer_list<std::uint8_t> head) {
    Packet p;
    p.fill(0xFF);
    std::copy(head.begin(), head.end(), p.begin());
    return p;
}

TEST(Packet, HeaderFields) {
    // 0xDF is 1101 1111: error bit, unit start, then five PID bits that with 0xFF make 0x1FFF.
    const Packet p = packet({0x47, 0xDF, 0xFF, 0x1A});  // error, unit start, PID 0x1FFF, payload only, cc 10
    EXPECT_EQ(ts::pid(p.data()), ts::kNullPid);
    EXPECT_TRUE(ts::transportError(p.data()));
    EXPECT_TRUE(ts::payloadUnitStart(p.data()));
    EXPECT_FALSE(ts::hasAdaptationField(p.data()));
    EXPECT_TRUE(ts::hasPayload(p.data()));
    EXPECT_EQ(ts::continuityCounter(p.data()), 10);

    const Packet q = packet({0x47, 0x01, 0x00, 0x20});  // PID 0x100, adaptation field only
    EXPECT_EQ(ts::pid(q.data()), 0x100);
    EXPECT_FALSE(ts::transportError(q.data()));
    EXPECT_FALSE(ts::payloadUnitStart(q.data()));
    EXPECT_FALSE(ts::hasPayload(q.data()));

    Packet r = packet({0x47, 0x00, 0x00, 0x3F});
    // The upper half of byte 3 holds the adaptation and payload flags and has to survive: 0x3F
    // keeps its 3 and takes only the 3 of 0x13.
    ts::setContinuityCounter(r.data(), 0x13);  // only the low four bits count
    EXPECT_EQ(r[3], 0x33);
}

TEST(Packet, PayloadOffset) {
    struct Case {
        const char *what;
        Packet p;
        std::size_t offset;
    };
    // With an adaptation field the payload starts at 5 plus its length: 7 gives 12, 182 gives 187,
    // the last byte. 183 gives 188, one past the packet, so the answer is 0.
    const Case cases[] = {
        {"payload only", packet({0x47, 0, 0, 0x10}), 4},
        {"adaptation field of 7, then payload", packet({0x47, 0, 0, 0x30, 7}), 12},
        {"adaptation field of 0", packet({0x47, 0, 0, 0x30, 0}), 5},
        {"no payload", packet({0x47, 0, 0, 0x20, 183}), 0},
        {"reserved control value", packet({0x47, 0, 0, 0x00}), 0},
        {"adaptation field leaves no payload", packet({0x47, 0, 0, 0x30, 183}), 0},
        {"adaptation field past the packet", packet({0x47, 0, 0, 0x30, 255}), 0},
        {"largest that leaves one byte", packet({0x47, 0, 0, 0x30, 182}), 187},
    };
    for (const Case &c : cases) EXPECT_EQ(ts::payloadOffset(c.p.data()), c.offset) << c.what;
}

TEST(Packet, AdaptationFlags) {
    struct Case {
        const char *what;
        Packet p;
        bool discontinuity, randomAccess;
    };
    // 0x50 also sets 0x10, the PCR flag, which neither reader may take for its own. The last two
    // cases put 0xC0 where flags would be, so a reader that skips the length or the control bits
    // fails.
    const Case cases[] = {
        {"both", packet({0x47, 0, 0, 0x30, 1, 0xC0}), true, true},
        {"discontinuity", packet({0x47, 0, 0, 0x20, 1, 0x80}), true, false},
        {"random access", packet({0x47, 0, 0, 0x30, 7, 0x50}), false, true},
        {"a field of length 0 has no flags", packet({0x47, 0, 0, 0x30, 0, 0xC0}), false, false},
        {"no adaptation field", packet({0x47, 0, 0, 0x10, 1, 0xC0}), false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ts::discontinuity(c.p.data()), c.discontinuity) << c.what;
        EXPECT_EQ(ts::randomAccess(c.p.data()), c.randomAccess) << c.what;
    }
}

}  // namespace
