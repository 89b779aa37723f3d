/*
 * Sends the recording as UDP datagrams, each with an RTP header if asked. open() resolves the
 * target, sets the socket's options, connects it and only then builds the output. Unpaced, write()
 * cuts the bytes into datagrams and sends them at once, keeping a short rest in pending_; paced,
 * it only hands them to the pacer, and the caller asks nextSend() for the time and calls sendDue()
 * then. Both ways meet in transmit() and send(), which counts lost datagrams and lets the
 * recording go on unless no send can succeed. close() sends what is still held.
 */
#include "output/udp.h"

#include "console/system_message.h"
#include "output/sockets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace tsrec {

namespace {

std::string errorText(int code) { return systemMessage(static_cast<unsigned long>(code)); }

using sys::kNoSocket;
using sys::SocketHandle;

bool isMulticast(const sockaddr *address) {
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 28) == 0xE;
    }
    if (address->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        return v6->sin6_addr.s6_addr[0] == 0xFF;
    }
    return false;
}

// The address of `address` as text, "?" when it has none of ours.
std::string addressText(const sockaddr_storage &address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&address)->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_addr, text, sizeof text);
    }
    return text;
}

// Where the connected socket `s` really sends from, when that is not
// `wanted`: a system may take a bind to an address the machine does not
// have and send from another (Wine does). Empty when it is `wanted`.
std::string sentFromElsewhere(SocketHandle s, const sockaddr *wanted) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&bound), &length) != 0) return "an address it does not say";
    if (bound.ss_family == AF_INET && wanted->sa_family == AF_INET) {
        const auto &have = reinterpret_cast<const sockaddr_in *>(&bound)->sin_addr;
        const auto &want = reinterpret_cast<const sockaddr_in *>(wanted)->sin_addr;
        // The addresses are compared alone; the port, which the system may have chosen, would
        // differ.
        if (std::memcmp(&have, &want, sizeof have) == 0) return {};
    } else if (bound.ss_family == AF_INET6 && wanted->sa_family == AF_INET6) {
        const auto &have = reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_addr;
        const auto &want = reinterpret_cast<const sockaddr_in6 *>(wanted)->sin6_addr;
        if (std::memcmp(&have, &want, sizeof have) == 0) return {};
    }
    return addressText(bound);
}

}  // namespace

// Owns the socket and what was started for it, so each early return in open() undoes just what had
// been done. The handle is closed first, while the network is still started: on Windows
// WSACleanup() ends the use of Winsock.
struct UdpOutput::Socket {
    SocketHandle handle = kNoSocket;
    bool started = false;    // the network started for this socket
    bool fineTimer = false;  // the system timer made finer for this one
    ~Socket() {
        if (handle != kNoSocket) sys::closeSocket(handle);
        if (started) sys::stopNetwork();
        if (fineTimer) sys::endFineTimer();
    }
};

// A failure returns no output and a message that begins with the target; the local Socket then
// cleans up. Order matters: the options and the bind come before connect(), which settles the
// route and the source address, and the check of that address comes after it.
Opening<UdpOutput> UdpOutput::open(const UdpTarget &target) {
    Opening<UdpOutput> result;
    const std::string prefix = "cannot send to " + target.text + ": ";
    auto socket = std::make_unique<Socket>();
    if (int code = 0; !sys::startNetwork(code)) {
        result.error = prefix + "the network could not be started (" + errorText(code) + ")";
        return result;
    }
    socket->started = true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    if (getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0 || found == nullptr) {
        result.error = prefix + "the host " + target.host + " was not found (check the name, or use an IP address)";
        return result;
    }
    // Frees the list on each return from here on. `address` refers into it, so the list must live
    // until connect() has used it.
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, freeaddrinfo);
    // The first address found is the one used, and its family picks the options below.
    const addrinfo &address = *found;

    socket->handle = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket->handle == kNoSocket) {
        result.error = prefix + errorText(sys::socketError());
        return result;
    }
    const SocketHandle s = socket->handle;
    const bool multicast = isMulticast(address.ai_addr);
    const bool v4 = address.ai_family == AF_INET;
    // An IPv6 group leaves from the interface of its zone ([ff02::1%eth0]),
    // or of localaddr: an interface index, or an address with its zone.
    unsigned v6Interface = 0;
    if (multicast && !v4) {
        v6Interface = reinterpret_cast<const sockaddr_in6 *>(address.ai_addr)->sin6_scope_id;
        if (!target.localAddress.empty()) {
            addrinfo localHints{};
            localHints.ai_family = AF_INET6;
            localHints.ai_flags = AI_NUMERICHOST;
            addrinfo *local = nullptr;
            const bool digits = target.localAddress.find_first_not_of("0123456789") == std::string::npos;
            // Digits alone are an interface index: localaddr=2 gives 2. Nine digits at most keep
            // the value below 1,000,000,000, within what an unsigned and stoul() hold.
            if (digits) {
                v6Interface = static_cast<unsigned>(std::stoul(target.localAddress.substr(0, 9)));
            } else if (getaddrinfo(target.localAddress.c_str(), nullptr, &localHints, &local) == 0 && local) {
                v6Interface = reinterpret_cast<const sockaddr_in6 *>(local->ai_addr)->sin6_scope_id;
                freeaddrinfo(local);
            }
            // 0 names no interface: the index was 0, the address did not parse, or it came without
            // a zone.
            if (v6Interface == 0) {
                result.error = prefix + "localaddr " + target.localAddress +
                               " names no interface for an IPv6 group: give the interface's index (localaddr=2) "
                               "or an address with its zone (fe80::1%25eth0)";
                return result;
            }
        }
        // Without a zone or localaddr the index stays 0 and the choice is left to the system; if
        // connect() then fails, its message asks for the interface.
        if (v6Interface != 0 && setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF,
                                           reinterpret_cast<const char *>(&v6Interface), sizeof v6Interface) != 0) {
            result.error = prefix + "cannot send from interface " + std::to_string(v6Interface) + " (" +
                           errorText(sys::socketError()) + ")";
            return result;
        }
    }
    // Systems refuse a broadcast destination on a socket without this option, and connect() would
    // fail below.
    if (target.broadcast) {
        const int on = 1;
        if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on) != 0) {
            result.error = prefix + "cannot send to broadcast addresses (" + errorText(sys::socketError()) + ")";
            return result;
        }
    }
    // The source address localaddr names, which the socket is bound to and
    // checked against once connected.
    sockaddr_storage wanted{};
    // IPv6 groups are left out, as their localaddr has already chosen the interface. `wanted`
    // stays zero for them and when no localaddr is given, and its family of 0 then skips the check
    // after connect().
    if (!target.localAddress.empty() && !(multicast && !v4)) {
        if (multicast && v4) {
            in_addr local{};
            if (inet_pton(AF_INET, target.localAddress.c_str(), &local) != 1) {
                result.error = prefix + "localaddr " + target.localAddress + " is not an IPv4 address";
                return result;
            }
            // The option picks the interface the group's datagrams leave by; the bind below sets
            // the source address they carry.
            if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char *>(&local), sizeof local) != 0) {
                result.error =
                    prefix + "cannot send from " + target.localAddress + " (" + errorText(sys::socketError()) + ")";
                return result;
            }
            auto &source = reinterpret_cast<sockaddr_in &>(wanted);
            source.sin_family = AF_INET;
            source.sin_addr = local;
            if (::bind(s, reinterpret_cast<const sockaddr *>(&source), sizeof source) != 0) {
                result.error =
                    prefix + "cannot send from " + target.localAddress + " (" + errorText(sys::socketError()) + ")";
                return result;
            }
        } else {
            addrinfo localHints{};
            // The address must be of the target's family: an IPv4 localaddr for an IPv6 target is
            // refused here, before the bind.
            localHints.ai_family = address.ai_family;
            localHints.ai_socktype = SOCK_DGRAM;
            localHints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
            addrinfo *local = nullptr;
            if (getaddrinfo(target.localAddress.c_str(), "0", &localHints, &local) != 0 || local == nullptr) {
                result.error = prefix + "localaddr " + target.localAddress + " is not an address of this family";
                return result;
            }
            const int bound = ::bind(s, local->ai_addr, static_cast<int>(local->ai_addrlen));
            // Copied before the list is freed, as `wanted` is read again after connect().
            std::memcpy(&wanted, local->ai_addr, std::min(sizeof wanted, static_cast<std::size_t>(local->ai_addrlen)));
            freeaddrinfo(local);
            if (bound != 0) {
                result.error =
                    prefix + "cannot send from " + target.localAddress + " (" + errorText(sys::socketError()) + ")";
                return result;
            }
        }
    }
    // A multicast target without a ttl gets 1, which keeps its datagrams in the local network. A
    // unicast target without one keeps the system's default.
    if (multicast || target.ttl) {
        const int ttl = target.ttl.value_or(1);
        int level = IPPROTO_IP, option = multicast ? IP_MULTICAST_TTL : IP_TTL;
        if (!v4) {
            level = IPPROTO_IPV6;
            option = multicast ? IPV6_MULTICAST_HOPS : IPV6_UNICAST_HOPS;
        }
        if (setsockopt(s, level, option, reinterpret_cast<const char *>(&ttl), sizeof ttl) != 0) {
            result.error = prefix + "cannot set the ttl (" + errorText(sys::socketError()) + ")";
            return result;
        }
    }
    if (target.tos) {
        // The traffic class byte (DSCP and ECN) of every datagram's IP header.
        const int tos = *target.tos;
        if (setsockopt(s, v4 ? IPPROTO_IP : IPPROTO_IPV6, v4 ? IP_TOS : IPV6_TCLASS,
                       reinterpret_cast<const char *>(&tos), sizeof tos) != 0) {
            result.error = prefix + "cannot set the traffic class " + std::to_string(tos) + " (tos) (" +
                           errorText(sys::socketError()) + ")";
            return result;
        }
    }
    int granted = 0;  // the send buffer the system gave, where one was asked
    if (target.sendBufferBytes) {
        const int bytes = *target.sendBufferBytes;
        socklen_t length = sizeof granted;
        // The system may grant less than asked without failing, so the size is read back and
        // compared once the output is built.
        if (setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes) != 0 ||
            getsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char *>(&granted), &length) != 0) {
            result.error = prefix + "cannot set the send buffer to " + std::to_string(bytes) + " bytes (" +
                           errorText(sys::socketError()) + ")";
            return result;
        }
    }
    // Connected, so a destination without a route is known now.
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        const int code = sys::socketError();
        result.error = prefix + errorText(code);
        if (sys::accessDenied(code) && !target.broadcast) result.error += " (a broadcast address needs ?broadcast=1)";
        if (multicast && !v4 && v6Interface == 0)
            result.error += " (an IPv6 group needs its interface: udp://[ff02::1%25eth0]:PORT or ?localaddr=INDEX)";
        return result;
    }
    // Checked only now: until connect() has chosen a route, the source address of the socket is
    // not final.
    if (wanted.ss_family != 0) {
        if (const std::string elsewhere = sentFromElsewhere(s, reinterpret_cast<const sockaddr *>(&wanted));
            !elsewhere.empty()) {
            result.error = prefix + "cannot send from " + target.localAddress +
                           ", which is no address of this machine (the datagrams would leave from " + elsewhere +
                           "); give localaddr one of its own addresses, or leave it out";
            return result;
        }
    }
    // From here a full buffer makes a send fail at once, and the datagram is dropped instead of
    // holding up the recording.
    if (!sys::setNonBlocking(s)) {
        result.error = prefix + errorText(sys::socketError());
        return result;
    }
    // Waits between datagrams of a few milliseconds need the system timer
    // at its finest.
    if (target.paced) socket->fineTimer = sys::startFineTimer();
    result.output.reset(new UdpOutput(target, std::move(socket)));
    if (target.sendBufferBytes && granted < *target.sendBufferBytes)
        result.notes.push_back("warning: " + target.text + ": the system gave a send buffer of " +
                               std::to_string(granted) + " bytes of the " + std::to_string(*target.sendBufferBytes) +
                               " asked (buffer_size), its most for a program (net.core.wmem_max on Linux)");
    return result;
}

// start_ is the zero of the pacer's clock: its times are nanoseconds after it.
UdpOutput::UdpOutput(UdpTarget target, std::unique_ptr<Socket> socket)
    : target_(std::move(target)), socket_(std::move(socket)), start_(Clock::now()) {
    if (target_.paced) {
        UdpPacer::Settings settings;
        settings.datagramBytes = target_.datagramBytes;
        // Milliseconds to nanoseconds: 200 ms is 200,000,000.
        settings.delay = UdpPacer::Time{target_.delayMs} * 1'000'000;
        pacer_.emplace(settings);
    } else {
        pending_.reserve(target_.datagramBytes);
    }
    if (target_.rtp) {
        std::random_device random;
        // RTP asks for random starting values; the sequence and the timestamp then count on from
        // these and wrap.
        rtpSequence_ = static_cast<std::uint16_t>(random());
        rtpTimestampStart_ = static_cast<std::uint32_t>(random());
        rtpSsrc_ = target_.ssrc ? *target_.ssrc : static_cast<std::uint32_t>(random());
        rtpDatagram_.reserve(kRtpHeaderBytes + target_.datagramBytes);
    }
    // The header comes on top of pkt_size, so a payload that fits alone may not fit with RTP.
    const std::size_t datagramBytes = target_.datagramBytes + (target_.rtp ? kRtpHeaderBytes : 0);
    if (datagramBytes > kUnfragmentedBytes)
        warn("warning: datagrams of " + std::to_string(datagramBytes) + " bytes (pkt_size" +
             (target_.rtp ? " and the RTP header" : "") + ") are more than the " + std::to_string(kUnfragmentedBytes) +
             " a 1500-byte Ethernet frame holds: they travel in fragments, and a lost fragment loses its datagram; "
             "the default 1316 fits");
}

UdpOutput::~UdpOutput() = default;

// Returns the note for the user, or empty when nothing changed: no pacer, a delay given, a latency
// already covered, or one beyond the most the pacing allows.
std::string UdpOutput::coverLatency(std::int32_t latencyMs) {
    // A delay given is kept (the command line refused one too short); the
    // default is raised, so batches as late as the latency are in time.
    if (!pacer_ || target_.delayGiven || latencyMs <= target_.delayMs || latencyMs > kMaxPacingDelayMs) return {};
    // Both copies change together: summaryDetails() reports target_.delayMs, the pacer works by
    // its own.
    target_.delayMs = latencyMs;
    pacer_->setDelay(UdpPacer::Time{latencyMs} * 1'000'000);
    return "the pacing of " + target_.text + " waits " + std::to_string(latencyMs) +
           " ms behind the stream, not the default " + std::to_string(kDefaultPacingDelayMs) + ", to cover --latency " +
           std::to_string(latencyMs) + " (?delay=MS sets it)";
}

// The lock lets another thread take warnings while this one sends; it covers warnings_ alone, not
// the counters.
void UdpOutput::warn(std::string text) {
    std::lock_guard<std::mutex> lock(warningsMutex_);
    warnings_.push_back(std::move(text));
}

std::vector<std::string> UdpOutput::takeWarnings() {
    std::lock_guard<std::mutex> lock(warningsMutex_);
    // Emptied under the same lock, so a warning is handed out once.
    return std::exchange(warnings_, {});
}

namespace {

std::string seconds(Output::Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

}  // namespace

// Returns false only for an error no later send can get past. A datagram that was dropped or lost
// counts as handled and gives true, so the caller goes on with the next one.
bool UdpOutput::send(const std::uint8_t *data, std::size_t size, std::string &error) {
    // Two tries, since a refusal may belong to an earlier datagram. A second refusal leaves the
    // loop and is counted as dropped, like a full buffer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto sent = ::send(socket_->handle, reinterpret_cast<const char *>(data), static_cast<int>(size), 0);
        if (sent >= 0) {
            ++sent_;
            // The first datagram that goes out ends an outage; its length is added to the total,
            // and the warning gives the losses of this outage alone.
            if (failingSince_) {
                const Clock::duration lasted = Clock::now() - *failingSince_;
                failedFor_ += lasted;
                failingSince_.reset();
                warn("sending to " + target_.text + " works again after " + seconds(lasted) + "; " +
                     std::to_string(lostInOutage_) + (lostInOutage_ == 1 ? " datagram was" : " datagrams were") +
                     " lost meanwhile");
            }
            return true;
        }
        const int code = sys::socketError();
        const sys::SendError kind = sys::sendError(code);
        if (kind == sys::SendError::Full) break;
        // Said about an earlier datagram; this one was not sent: again.
        if (kind == sys::SendError::RefusedEarlier) continue;
        if (kind == sys::SendError::CannotPass) {
            error = errorText(code);
            return false;
        }
        // The network may come back: this datagram is lost, the recording
        // goes on.
        if (!failingSince_) {
            // Opens an outage once, so a long one gives one warning and not one for each datagram.
            failingSince_ = Clock::now();
            ++outages_;
            lostInOutage_ = 0;
            outageError_ = errorText(code);
            warn("cannot send to " + target_.text + ": " + outageError_ +
                 "; the datagrams are dropped until sending works again (the recording goes on)");
        }
        // lost_ runs over the whole recording, lostInOutage_ starts again with each outage: 3
        // lost, then 5, give 8 and 5.
        ++lost_;
        ++lostInOutage_;
        lostBytes_ += size;
        return true;
    }
    ++dropped_;
    droppedBytes_ += size;
    return true;
}

WriteOutcome UdpOutput::write(const std::uint8_t *data, std::size_t size, Clock::time_point arrived) {
    if (!pacer_) return write(data, size);
    pacer_->add(data, size, pacerTime(arrived));
    WriteOutcome outcome;
    // Paced, everything counts as accepted though nothing has been sent yet; a failure shows
    // later, in sendDue(), which reports the bytes as lost.
    outcome.accepted = size;
    return outcome;
}

// Puts the RTP header before the payload, if asked, and sends. `at` is the datagram's time on the
// pacer's clock and becomes the RTP timestamp.
bool UdpOutput::transmit(const std::uint8_t *data, std::size_t size, UdpPacer::Time at, std::string &error) {
    if (!target_.rtp) return send(data, size, error);
    // 90 kHz from the pacer's nanoseconds, which follow the stream's PCR;
    // the counter wraps, as RTP's does.
    const auto ticks = static_cast<std::uint32_t>(static_cast<std::uint64_t>(at < 0 ? 0 : at) * 9 / 100000);
    // One second is 1,000,000,000 * 9 / 100,000 = 90,000 ticks, and 20 ms are 1,800. The sum wraps
    // at 32 bits.
    const std::uint32_t timestamp = rtpTimestampStart_ + ticks;
    // Goes up whether or not the datagram gets out, so the receiver sees a gap for each one
    // dropped. After 65535 comes 0.
    const std::uint16_t sequence = rtpSequence_++;
    // Twelve bytes, high byte first: 0x80 is RTP version 2 without padding, extension or
    // contributing sources, then come payload type, sequence, timestamp and SSRC.
    rtpDatagram_.assign({0x80, static_cast<std::uint8_t>(target_.payloadType), static_cast<std::uint8_t>(sequence >> 8),
                         static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(timestamp >> 24),
                         static_cast<std::uint8_t>(timestamp >> 16), static_cast<std::uint8_t>(timestamp >> 8),
                         static_cast<std::uint8_t>(timestamp), static_cast<std::uint8_t>(rtpSsrc_ >> 24),
                         static_cast<std::uint8_t>(rtpSsrc_ >> 16), static_cast<std::uint8_t>(rtpSsrc_ >> 8),
                         static_cast<std::uint8_t>(rtpSsrc_)});
    rtpDatagram_.insert(rtpDatagram_.end(), data, data + size);
    return send(rtpDatagram_.data(), rtpDatagram_.size(), error);
}

// The time of the next sendDue(); none when unpaced, after close() or discard(), or while the
// pacer has nothing due.
std::optional<Output::Clock::time_point> UdpOutput::nextSend() const {
    if (!pacer_ || !socket_) return std::nullopt;
    const std::optional<UdpPacer::Due> due = pacer_->nextDue();
    if (!due) return std::nullopt;
    return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(due->at));
}

// Sends each datagram due up to kSendAhead from now. The limit is fixed before the loop, so those
// that come due beyond it while the loop sends wait for the next call.
WriteOutcome UdpOutput::sendDue(Clock::time_point now) {
    WriteOutcome outcome;
    if (!pacer_ || !socket_) return outcome;
    const UdpPacer::Time until = pacerTime(now + kSendAhead);
    for (std::optional<UdpPacer::Due> due = pacer_->nextDue(); due && due->at <= until; due = pacer_->nextDue()) {
        const std::vector<std::uint8_t> &datagram = pacer_->take();
        if (!transmit(datagram.data(), datagram.size(), due->at, outcome.error)) {
            outcome.status = WriteOutcome::Status::Failed;
            // The datagram taken is no longer among the held bytes and is added: 1316 with 13160
            // still held make 14476 lost.
            outcome.lost = datagram.size() + pacer_->heldBytes();
            // Tells close() not to send the rest on a socket that cannot send.
            failed_ = true;
            return outcome;
        }
    }
    return outcome;
}

void UdpOutput::endOfStream() {
    if (pacer_) pacer_->finish();
}

// Fills the datagram left from the last call first, then sends whole ones straight from `data`,
// then keeps the rest. With 1316 a datagram, 1000 pending and 3000 new bytes: 316 complete the
// first, two of 1316 follow, and 52 stay pending.
WriteOutcome UdpOutput::write(const std::uint8_t *data, std::size_t size) {
    if (pacer_) return write(data, size, Clock::now());
    WriteOutcome outcome;
    const std::size_t datagram = target_.datagramBytes;
    const UdpPacer::Time now = pacerTime(Clock::now());
    std::size_t at = 0;
    if (!pending_.empty()) {
        at = std::min(size, datagram - pending_.size());
        pending_.insert(pending_.end(), data, data + at);
        if (pending_.size() == datagram) {
            if (!transmit(pending_.data(), datagram, now, outcome.error)) {
                outcome.status = WriteOutcome::Status::Failed;
                return outcome;
            }
            pending_.clear();
        }
    }
    for (; size - at >= datagram; at += datagram) {
        if (!transmit(data + at, datagram, now, outcome.error)) {
            outcome.status = WriteOutcome::Status::Failed;
            // The bytes before `at` were dealt with, the first of them perhaps in the pending
            // datagram; the datagram that failed is not counted.
            outcome.accepted = at;
            return outcome;
        }
    }
    pending_.insert(pending_.end(), data + at, data + size);
    outcome.accepted = size;
    return outcome;
}

// Sends what is still held, ends an open outage and closes the socket. A second call, or one after
// discard(), finds no socket and returns true.
bool UdpOutput::close(std::string &error) {
    if (!socket_) return true;
    bool sent = true;
    if (pacer_ && !failed_) {
        // The writer sends what was held at its time; anything still here
        // (a writer that stopped early) goes now.
        pacer_->finish();
        // The due times may lie ahead and are not waited for: everything goes at once, and the
        // first failure stops it.
        for (std::optional<UdpPacer::Due> due = pacer_->nextDue(); sent && due; due = pacer_->nextDue()) {
            const std::vector<std::uint8_t> &datagram = pacer_->take();
            sent = transmit(datagram.data(), datagram.size(), due->at, error);
        }
    }
    if (sent && !pending_.empty()) sent = transmit(pending_.data(), pending_.size(), pacerTime(Clock::now()), error);
    pending_.clear();
    // Otherwise the summary would go on counting the outage after the recording's end.
    if (failingSince_) {
        failedFor_ += Clock::now() - *failingSince_;
        failingSince_.reset();
    }
    socket_.reset();
    return sent;
}

// What the pacer and pending_ still hold is not sent.
void UdpOutput::discard() { socket_.reset(); }

std::string UdpOutput::writeFailure(const std::string &error, std::uint64_t writtenBytes) const {
    return "cannot send to " + target_.text + ": " + error + "; recording stopped after " +
           std::to_string(writtenBytes) + " bytes";
}

std::string UdpOutput::summaryDetails() const {
    std::string text = "  datagrams:      " + std::to_string(sent_) + " sent";
    if (dropped_ > 0) {
        text += ", " + std::to_string(dropped_) + " dropped (" + std::to_string(droppedBytes_) +
                " bytes; the socket's buffer was full)";
    }
    text += '\n';
    if (target_.rtp) {
        char rtp[96];
        std::snprintf(rtp, sizeof rtp, "  rtp:            payload type %d, SSRC 0x%08X\n", target_.payloadType,
                      static_cast<unsigned>(rtpSsrc_));
        text += rtp;
    }
    if (lost_ > 0) {
        Clock::duration lasted = failedFor_;
        if (failingSince_) lasted += Clock::now() - *failingSince_;
        text += "  lost:           " + std::to_string(lost_) + " datagrams (" + std::to_string(lostBytes_) +
                " bytes) while sending failed, " + std::to_string(outages_) + (outages_ == 1 ? " outage" : " outages") +
                " of " + seconds(lasted) + " in all (" + outageError_ + ")\n";
    }
    if (!pacer_) return text + "  pacing:         none, sent as received\n";
    const UdpPacer::Counts &paced = pacer_->counts();
    if (!paced.pcrPid) return text + "  pacing:         the stream has no PCR, sent as received\n";
    text += "  pacing:         by the PCR of PID " + std::to_string(*paced.pcrPid) + ", " +
            std::to_string(target_.delayMs) + " ms behind the stream";
    if (paced.lateRuns > 0) {
        text += "; the stream came late " + std::to_string(paced.lateRuns) +
                (paced.lateRuns == 1 ? " time" : " times") + ", and what was due went at once";
    }
    if (paced.overflowDatagrams > 0) {
        text += "; " + std::to_string(paced.overflowDatagrams) + " datagrams went early, the pacer holding its most (" +
                std::to_string(pacer_->settings().maxHeldBytes) + " bytes)";
    }
    return text + '\n';
}

}  // namespace tsrec
