// `-o udp://HOST:PORT?pkt_size=N&ttl=N&localaddr=IP&broadcast=1&delay=MS&pacing=none&tos=N&dscp=N&buffer_size=N`:
// where to send the stream and how, read from the user's text and checked
// before anything is opened. `rtp://HOST:PORT` takes the same options and
// `pt=N` and `ssrc=N`: the same datagrams, each behind an RTP header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tsrec {

constexpr std::size_t kDefaultDatagramBytes = std::size_t{7} * 188;
constexpr std::size_t kMaxDatagramBytes = 5 * kDefaultDatagramBytes;
constexpr int kDefaultPacingDelayMs = 20;
constexpr int kMaxPacingDelayMs = 5000;
constexpr long long kMinSendBufferBytes = 4096;
constexpr long long kMaxSendBufferBytes = 64LL << 20;
// The UDP payload one 1500-byte Ethernet frame holds over IPv4 (less the IP
// and UDP headers); a larger datagram goes in fragments.
constexpr std::size_t kUnfragmentedBytes = 1472;
// RTP (RFC 3550) with the payload type of MPEG-2 transport streams (RFC 2250).
constexpr std::size_t kRtpHeaderBytes = 12;
constexpr int kRtpPayloadTypeMp2t = 33;

struct UdpTarget {
    std::string text;  // as given
    std::string host;  // without the brackets of an IPv6 address
    std::string port;
    std::size_t datagramBytes = kDefaultDatagramBytes;
    std::optional<int> ttl;  // multicast: 1 unless given
    std::string localAddress;
    bool broadcast = false;               // ?broadcast=1: SO_BROADCAST, for a broadcast address
    bool paced = true;                    // by the stream's PCR; false: as received
    int delayMs = kDefaultPacingDelayMs;  // how far behind the stream's clock
    bool delayGiven = false;              // ?delay= was given
    // ?tos=N, or ?dscp=N shifted into it: the IP header's traffic class byte.
    std::optional<int> tos;
    std::optional<int> sendBufferBytes;  // ?buffer_size=: the socket's send buffer
    // rtp://: an RTP header before each datagram's TS packets.
    bool rtp = false;
    int payloadType = kRtpPayloadTypeMp2t;
    std::optional<std::uint32_t> ssrc;  // random unless given
};

// The target of a udp:// or rtp:// URL (the scheme in any case), or nullopt
// with `error` saying what is wrong with `url`.
std::optional<UdpTarget> parseUdpUrl(const std::string &url, std::string &error);

// The library hands batches on up to `latencyMs` after their first byte
// came (--latency; 0: full batches, seconds apart at a low rate): paced by
// the PCR, they are in time only within the delay, or each goes out in a
// burst. Empty when the two fit, or when the delay, not given, can be
// raised to fit (UdpOutput::coverLatency); else why they cannot.
std::string latencyProblem(const UdpTarget &target, std::int32_t latencyMs);

}  // namespace tsrec
