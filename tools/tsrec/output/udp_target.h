// `-o udp://HOST:PORT?pkt_size=N&ttl=N&localaddr=IP`: where to send the
// stream, read from the user's text and checked before anything is opened.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tsrec {

constexpr std::size_t kDefaultDatagramBytes = std::size_t{7} * 188;
constexpr std::size_t kMaxDatagramBytes = 5 * kDefaultDatagramBytes;

struct UdpTarget {
    std::string text;  // as given
    std::string host;  // without the brackets of an IPv6 address
    std::string port;
    std::size_t datagramBytes = kDefaultDatagramBytes;
    std::optional<int> ttl;  // multicast: 1 unless given
    std::string localAddress;
};

// The target, or nullopt with `error` saying what is wrong with `url`.
std::optional<UdpTarget> parseUdpUrl(const std::string &url, std::string &error);

}  // namespace tsrec
