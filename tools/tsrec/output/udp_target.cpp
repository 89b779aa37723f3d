#include "output/udp_target.h"

namespace tsrec {

namespace {

// udp:// and rtp:// alike.
constexpr std::size_t kSchemeLength = 6;

// A whole decimal number within [low, high]; no signs, no hex.
std::optional<long long> wholeNumber(const std::string &text, long long low, long long high) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace

std::optional<UdpTarget> parseUdpUrl(const std::string &url, std::string &error) {
    UdpTarget target;
    target.text = url;
    target.rtp = (url[0] == 'r' || url[0] == 'R');
    const std::string scheme = target.rtp ? "rtp" : "udp";
    const std::string rest = url.substr(kSchemeLength);
    const std::size_t query = rest.find('?');
    const std::string address = rest.substr(0, query);
    const std::string how =
        "; write " + scheme + "://HOST:PORT, e.g. " + scheme + "://239.0.0.1:" + (target.rtp ? "5004" : "1234");

    std::size_t colon;
    if (!address.empty() && address[0] == '[') {
        const std::size_t close = address.find(']');
        if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':') {
            error = url + " has no port after the IPv6 address" + how;
            return std::nullopt;
        }
        target.host = address.substr(1, close - 1);
        // A zone in a URL is written %25 (the escaped %): [ff02::1%25eth0].
        if (const std::size_t zone = target.host.find("%25"); zone != std::string::npos) target.host.erase(zone + 1, 2);
        colon = close + 1;
    } else {
        colon = address.rfind(':');
        if (colon == std::string::npos) {
            error = url + " has no port" + how;
            return std::nullopt;
        }
        target.host = address.substr(0, colon);
        if (target.host.find(':') != std::string::npos) {
            error = url + ": an IPv6 address goes in brackets, e.g. " + scheme + "://[::1]:1234, or " + scheme +
                    "://[ff02::1%25eth0]:1234 for a link-local group (with its interface)";
            return std::nullopt;
        }
    }
    if (target.host.empty()) {
        error = url + " has no host" + how;
        return std::nullopt;
    }
    target.port = address.substr(colon + 1);
    if (!wholeNumber(target.port, 1, 65535)) {
        error = url + ": the port must be a number from 1 to 65535";
        return std::nullopt;
    }

    if (query == std::string::npos) return target;
    std::size_t at = query + 1;
    while (at <= rest.size()) {
        std::size_t end = rest.find('&', at);
        if (end == std::string::npos) end = rest.size();
        const std::string item = rest.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        const std::size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        if (key == "pkt_size") {
            const std::optional<long long> bytes = wholeNumber(value, 188, static_cast<long long>(kMaxDatagramBytes));
            if (!bytes || *bytes % 188 != 0) {
                error = url + ": pkt_size must be a multiple of 188 from 188 to " + std::to_string(kMaxDatagramBytes) +
                        " (whole TS packets)";
                return std::nullopt;
            }
            target.datagramBytes = static_cast<std::size_t>(*bytes);
        } else if (key == "ttl") {
            const std::optional<long long> ttl = wholeNumber(value, 1, 255);
            if (!ttl) {
                error = url + ": ttl must be a number from 1 to 255";
                return std::nullopt;
            }
            target.ttl = static_cast<int>(*ttl);
        } else if (key == "localaddr") {
            if (value.empty()) {
                error = url + ": localaddr needs the IP address of the interface to send from";
                return std::nullopt;
            }
            target.localAddress = value;
        } else if (key == "broadcast") {
            if (value != "1" && value != "0") {
                error = url + ": broadcast must be 1 (send to a broadcast address) or 0";
                return std::nullopt;
            }
            target.broadcast = value == "1";
        } else if (key == "delay") {
            const std::optional<long long> ms = wholeNumber(value, 0, kMaxPacingDelayMs);
            if (!ms) {
                error = url + ": delay must be a number of milliseconds from 0 to " + std::to_string(kMaxPacingDelayMs);
                return std::nullopt;
            }
            target.delayMs = static_cast<int>(*ms);
            target.delayGiven = true;
        } else if (key == "pacing") {
            if (value != "pcr" && value != "none") {
                error = url + ": pacing must be pcr (by the stream's clock, the default) or none (as received)";
                return std::nullopt;
            }
            target.paced = value == "pcr";
        } else if (key == "tos" || key == "dscp") {
            const bool dscp = key == "dscp";
            const std::optional<long long> n = wholeNumber(value, 0, dscp ? 63 : 255);
            if (!n) {
                error = url + (dscp ? ": dscp must be a DiffServ code point from 0 to 63 (46 is EF, 34 AF41)"
                                    : ": tos must be a number from 0 to 255 (the IP header's byte; dscp=N sets its top "
                                      "six bits)");
                return std::nullopt;
            }
            if (target.tos) {
                error = url + ": tos and dscp set the same byte of the IP header: give one of them, once";
                return std::nullopt;
            }
            target.tos = static_cast<int>(dscp ? *n << 2 : *n);
        } else if (key == "buffer_size") {
            const std::optional<long long> bytes = wholeNumber(value, kMinSendBufferBytes, kMaxSendBufferBytes);
            if (!bytes) {
                error = url + ": buffer_size must be a number of bytes from " + std::to_string(kMinSendBufferBytes) +
                        " to " + std::to_string(kMaxSendBufferBytes) + " (the socket's send buffer)";
                return std::nullopt;
            }
            target.sendBufferBytes = static_cast<int>(*bytes);
        } else if ((key == "pt" || key == "ssrc") && !target.rtp) {
            error = url + ": ";
            error += key + " is an option of rtp://, not of udp://";
            return std::nullopt;
        } else if (key == "pt") {
            // 72 to 76 would read as RTCP packet types (RFC 5761).
            const std::optional<long long> type = wholeNumber(value, 0, 127);
            if (!type || (*type >= 72 && *type <= 76)) {
                error = url + ": pt must be an RTP payload type from 0 to 127, not 72 to 76 (33, the default, is MP2T)";
                return std::nullopt;
            }
            target.payloadType = static_cast<int>(*type);
        } else if (key == "ssrc") {
            const std::optional<long long> ssrc = wholeNumber(value, 0, 4294967295LL);
            if (!ssrc) {
                error = url + ": ssrc must be a number from 0 to 4294967295";
                return std::nullopt;
            }
            target.ssrc = static_cast<std::uint32_t>(*ssrc);
        } else {
            error = url;
            error += ": unknown option '" + key +
                     "' (known: pkt_size, ttl, localaddr, broadcast, delay, pacing, tos, dscp, buffer_size" +
                     std::string(target.rtp ? ", pt, ssrc)" : ")");
            return std::nullopt;
        }
    }
    return target;
}

std::string latencyProblem(const UdpTarget &target, std::int32_t latencyMs) {
    if (!target.paced) return {};
    const std::string latency = "--latency " + std::to_string(latencyMs);
    if (latencyMs == 0)
        return latency + " hands the stream on in full batches, seconds apart at a low rate, and " + target.text +
               " would send each in a burst: give --latency MS (up to " + std::to_string(kMaxPacingDelayMs) +
               ") or ?pacing=none";
    if (target.delayGiven && latencyMs > target.delayMs)
        return latency + " hands the stream on up to " + std::to_string(latencyMs) + " ms late, more than the " +
               std::to_string(target.delayMs) + " ms of delay= in " + target.text +
               ", so the pacer would send what comes late in bursts: give delay=" + std::to_string(latencyMs) +
               " or more, or --latency " + std::to_string(target.delayMs) + " or less";
    if (latencyMs > kMaxPacingDelayMs)
        return latency + " is more than the most the pacing of " + target.text + " can wait for (" +
               std::to_string(kMaxPacingDelayMs) + " ms): give --latency " + std::to_string(kMaxPacingDelayMs) +
               " or less, or ?pacing=none";
    return {};
}

}  // namespace tsrec
