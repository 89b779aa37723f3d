// `-o udp://HOST:PORT?pkt_size=N&ttl=N&localaddr=IP&delay=MS&pacing=none`:
// where to send the stream and how, read from the user's text and checked
// before anything is opened.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tsrec {

constexpr std::size_t kDefaultDatagramBytes = std::size_t{7} * 188;
constexpr std::size_t kMaxDatagramBytes = 5 * kDefaultDatagramBytes;
constexpr int kDefaultPacingDelayMs = 20;
constexpr int kMaxPacingDelayMs = 5000;

struct UdpTarget {
    std::string text;  // as given
    std::string host;  // without the brackets of an IPv6 address
    std::string port;
    std::size_t datagramBytes = kDefaultDatagramBytes;
    std::optional<int> ttl;  // multicast: 1 unless given
    std::string localAddress;
    bool paced = true;                    // by the stream's PCR; false: as received
    int delayMs = kDefaultPacingDelayMs;  // how far behind the stream's clock
};

// The target, or nullopt with `error` saying what is wrong with `url`.
std::optional<UdpTarget> parseUdpUrl(const std::string &url, std::string &error);

}  // namespace tsrec
