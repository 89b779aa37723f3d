#include "output/udp_target.h"

#include <gtest/gtest.h>

namespace tsrec {
namespace {

TEST(UdpTarget, ReadsHostPortAndOptions) {
    std::string error;
    std::optional<UdpTarget> target = parseUdpUrl("udp://127.0.0.1:1234", error);
    // ASSERT rather than EXPECT: the lines below dereference the optional, which is undefined when
    // it is empty, so a failed parse has to end the test here.
    ASSERT_TRUE(target) << error;
    EXPECT_EQ(target->host, "127.0.0.1");
    EXPECT_EQ(target->port, "1234");
    // The default is seven packets of 188 bytes, 7 * 188 = 1316.
    EXPECT_EQ(target->datagramBytes, 1316u);
    EXPECT_FALSE(target->ttl);
    EXPECT_EQ(target->localAddress, "");

    target = parseUdpUrl("udp://239.1.2.3:5000?pkt_size=188&ttl=4&localaddr=192.168.1.5", error);
    ASSERT_TRUE(target) << error;
    EXPECT_EQ(target->host, "239.1.2.3");
    EXPECT_EQ(target->datagramBytes, 188u);
    // ttl is itself an optional, so this fails for an unset value as well as for a wrong one.
    EXPECT_EQ(target->ttl, 4);
    EXPECT_EQ(target->localAddress, "192.168.1.5");

    // Still the target of the URL above: giving other options leaves these two unset.
    EXPECT_FALSE(target->tos);
    EXPECT_FALSE(target->sendBufferBytes);
    // The traffic class byte: tos as it stands, dscp its top six bits.
    for (const auto &[url, tos] : {std::pair{"udp://h:1?tos=184", 184}, std::pair{"udp://h:1?dscp=46", 184},
                                   std::pair{"rtp://h:1?dscp=63", 252}, std::pair{"udp://h:1?tos=0", 0}}) {
        // dscp sits above the two low bits, so 46 becomes 46 * 4 = 184, the same byte as tos=184,
        // and 63 becomes 252. The tos=0 row shows that an explicit zero is kept apart from an
        // option not given.
        target = parseUdpUrl(url, error);
        ASSERT_TRUE(target) << error;
        EXPECT_EQ(target->tos, tos) << url;
    }
    target = parseUdpUrl("udp://h:1?buffer_size=4194304", error);
    ASSERT_TRUE(target) << error;
    EXPECT_EQ(target->sendBufferBytes, 4194304);

    // The brackets only separate the address from the port and are not part of host. 6580 is 35 *
    // 188, the largest size accepted.
    target = parseUdpUrl("udp://[ff02::1]:5000?pkt_size=6580", error);
    ASSERT_TRUE(target) << error;
    EXPECT_EQ(target->host, "ff02::1");
    EXPECT_EQ(target->port, "5000");
    EXPECT_EQ(target->datagramBytes, 6580u);
    EXPECT_FALSE(target->broadcast);

    // A zone as a URL writes it (%25, the escaped %) and as typed.
    for (const char *url : {"udp://[ff02::1%25eth0]:5000", "udp://[ff02::1%eth0]:5000"}) {
        // Both spellings must give the same host, with a single % before the zone.
        target = parseUdpUrl(url, error);
        ASSERT_TRUE(target) << error;
        EXPECT_EQ(target->host, "ff02::1%eth0") << url;
    }
    target = parseUdpUrl("udp://192.168.1.255:5000?broadcast=1", error);
    ASSERT_TRUE(target) << error;
    EXPECT_TRUE(target->broadcast);

    // A name is kept as text, like an address. This URL has no options, so the checks below also
    // fix the defaults for pacing and delay.
    target = parseUdpUrl("udp://encoder-box:1234", error);
    ASSERT_TRUE(target) << error;
    EXPECT_EQ(target->host, "encoder-box");
    EXPECT_TRUE(target->paced);
    EXPECT_EQ(target->delayMs, 20);

    // The two URLs here take delay at both ends of its range, 0 and 5000, and pacing in both of
    // its values.
    target = parseUdpUrl("udp://h:1?delay=0&pacing=none", error);
    ASSERT_TRUE(target) << error;
    EXPECT_EQ(target->delayMs, 0);
    EXPECT_FALSE(target->paced);
    target = parseUdpUrl("udp://h:1?pacing=pcr&delay=5000", error);
    ASSERT_TRUE(target) << error;
    EXPECT_TRUE(target->paced);
    EXPECT_EQ(target->delayMs, 5000);
}

TEST(UdpTarget, RtpTakesTheSameOptionsAndItsOwn) {
    std::string error;
    std::optional<UdpTarget> target = parseUdpUrl("rtp://239.0.0.1:5004?ttl=2&delay=50", error);
    ASSERT_TRUE(target) << error;
    EXPECT_TRUE(target->rtp);
    EXPECT_EQ(target->host, "239.0.0.1");
    EXPECT_EQ(target->port, "5004");
    // Neither pt nor ssrc was given: the payload type has a default, while ssrc stays unset.
    EXPECT_EQ(target->payloadType, 33);
    EXPECT_FALSE(target->ssrc);
    EXPECT_EQ(target->ttl, 2);
    EXPECT_EQ(target->delayMs, 50);
    EXPECT_EQ(target->datagramBytes, 1316u) << "seven TS packets behind the header";
    // The scheme is matched whatever its case. The ssrc is the largest 32-bit value, 2^32 - 1,
    // which a signed 32-bit field could not hold.
    target = parseUdpUrl("RTP://[::1]:5004?pt=96&ssrc=4294967295", error);
    ASSERT_TRUE(target) << error;
    EXPECT_TRUE(target->rtp);
    EXPECT_EQ(target->payloadType, 96);
    EXPECT_EQ(target->ssrc, 4294967295u);
    target = parseUdpUrl("udp://h:1", error);
    ASSERT_TRUE(target) << error;
    EXPECT_FALSE(target->rtp);
}

TEST(UdpTarget, SaysWhatIsWrongWithAnAddress) {
    // error is a part of the message, not all of it: usually one row of a kind spells out more of
    // the text and its neighbours only enough to recognise it.
    struct Case {
        const char *url;
        const char *error;
    };
    const Case cases[] = {
        {"udp://127.0.0.1", "udp://127.0.0.1 has no port; write udp://HOST:PORT, e.g. udp://239.0.0.1:1234"},
        {"udp://:1234", "has no host"},
        {"udp://", "has no port"},
        {"udp://h:0", "the port must be a number from 1 to 65535"},
        {"udp://h:65536", "the port must be a number from 1 to 65535"},
        {"udp://h:0x10", "the port must be a number"},
        {"udp://h:-1", "the port must be a number"},
        {"udp://::1:5000", "an IPv6 address goes in brackets"},
        {"udp://[::1]", "has no port after the IPv6 address"},
        {"udp://h:1?pkt_size=1000", "pkt_size must be a multiple of 188 from 188 to 6580 (whole TS packets)"},
        {"udp://h:1?pkt_size=6768", "pkt_size must be a multiple of 188"},
        {"udp://h:1?pkt_size=0", "pkt_size must be a multiple of 188"},
        {"udp://h:1?pkt_size=", "pkt_size must be a multiple of 188"},
        {"udp://h:1?ttl=0", "ttl must be a number from 1 to 255"},
        {"udp://h:1?ttl=256", "ttl must be a number from 1 to 255"},
        {"udp://h:1?localaddr=", "localaddr needs the IP address"},
        {"udp://h:1?delay=5001", "delay must be a number of milliseconds from 0 to 5000"},
        {"udp://h:1?delay=-1", "delay must be a number of milliseconds"},
        {"udp://h:1?delay=", "delay must be a number of milliseconds"},
        {"udp://h:1?pacing=fast", "pacing must be pcr (by the stream's clock, the default) or none (as received)"},
        {"udp://h:1?broadcast=yes", "broadcast must be 1 (send to a broadcast address) or 0"},
        {"rtp://127.0.0.1", "rtp://127.0.0.1 has no port; write rtp://HOST:PORT, e.g. rtp://239.0.0.1:5004"},
        {"rtp://h:1?pt=128", "pt must be an RTP payload type from 0 to 127, not 72 to 76"},
        {"rtp://h:1?pt=72", "pt must be an RTP payload type"},
        {"rtp://h:1?pt=", "pt must be an RTP payload type"},
        {"rtp://h:1?ssrc=4294967296", "ssrc must be a number from 0 to 4294967295"},
        {"rtp://h:1?ssrc=-1", "ssrc must be a number"},
        {"udp://h:1?pt=33", "pt is an option of rtp://, not of udp://"},
        {"udp://h:1?ssrc=1", "ssrc is an option of rtp://, not of udp://"},
        {"rtp://h:1?bogus=1",
         "unknown option 'bogus' (known: pkt_size, ttl, localaddr, broadcast, delay, pacing, "
         "tos, dscp, buffer_size, pt, ssrc)"},
        {"udp://h:1?fifo_size=1",
         "unknown option 'fifo_size' (known: pkt_size, ttl, localaddr, broadcast, delay, pacing, tos, dscp, "
         "buffer_size)"},
        {"udp://h:1?tos=256", "tos must be a number from 0 to 255"},
        {"udp://h:1?tos=0xb8", "tos must be a number"},
        {"udp://h:1?dscp=64", "dscp must be a DiffServ code point from 0 to 63"},
        {"udp://h:1?tos=184&dscp=46", "tos and dscp set the same byte of the IP header: give one of them, once"},
        {"rtp://h:1?dscp=46&dscp=46", "tos and dscp set the same byte"},
        {"udp://h:1?buffer_size=4095", "buffer_size must be a number of bytes from 4096 to 67108864"},
        {"udp://h:1?buffer_size=67108865", "buffer_size must be a number of bytes"},
        {"udp://h:1?buffer_size=1M", "buffer_size must be a number of bytes"},
    };
    for (const Case &c : cases) {
        // Declared inside the loop so that a message left by an earlier row can't satisfy this
        // one.
        std::string error;
        // This call fills error, so it must come before the search below. EXPECT lets the
        // remaining rows run after a failure.
        EXPECT_FALSE(parseUdpUrl(c.url, error)) << c.url;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.url << ": " << error;
    }
}

}  // namespace
}  // namespace tsrec
