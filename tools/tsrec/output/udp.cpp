#include "output/udp.h"

#include "console/system_message.h"

#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace tsrec {

namespace {

std::string errorText(int code) { return systemMessage(static_cast<unsigned long>(code)); }

#ifdef _WIN32
using SocketHandle = SOCKET;
const SocketHandle kNoSocket = INVALID_SOCKET;
int lastError() { return WSAGetLastError(); }
bool wouldBlock(int code) { return code == WSAEWOULDBLOCK || code == WSAENOBUFS; }
// An ICMP "port unreachable" for an earlier datagram: nobody listens yet.
bool refusedEarlier(int code) { return code == WSAECONNRESET || code == WSAECONNREFUSED; }
void closeSocket(SocketHandle s) { closesocket(s); }
bool setNonBlocking(SocketHandle s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
#else
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
int lastError() { return errno; }
bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == ENOBUFS; }
bool refusedEarlier(int code) { return code == ECONNREFUSED; }
void closeSocket(SocketHandle s) { ::close(s); }
bool setNonBlocking(SocketHandle s) { return ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK) == 0; }
#endif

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

}  // namespace

struct UdpOutput::Socket {
    SocketHandle handle = kNoSocket;
#ifdef _WIN32
    bool started = false;  // WSAStartup succeeded
#endif
    ~Socket() {
        if (handle != kNoSocket) closeSocket(handle);
#ifdef _WIN32
        if (started) WSACleanup();
#endif
    }
};

Opening<UdpOutput> UdpOutput::open(const UdpTarget &target) {
    Opening<UdpOutput> result;
    const std::string prefix = "cannot send to " + target.text + ": ";
    auto socket = std::make_unique<Socket>();
#ifdef _WIN32
    WSADATA data;
    if (const int code = WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
        result.error = prefix + "the network could not be started (" + errorText(code) + ")";
        return result;
    }
    socket->started = true;
#endif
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
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, freeaddrinfo);
    const addrinfo &address = *found;

    socket->handle = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket->handle == kNoSocket) {
        result.error = prefix + errorText(lastError());
        return result;
    }
    const SocketHandle s = socket->handle;
    const bool multicast = isMulticast(address.ai_addr);
    const bool v4 = address.ai_family == AF_INET;
    if (!target.localAddress.empty()) {
        if (multicast && v4) {
            in_addr local{};
            if (inet_pton(AF_INET, target.localAddress.c_str(), &local) != 1) {
                result.error = prefix + "localaddr " + target.localAddress + " is not an IPv4 address";
                return result;
            }
            if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char *>(&local), sizeof local) != 0) {
                result.error = prefix + "cannot send from " + target.localAddress + " (" + errorText(lastError()) + ")";
                return result;
            }
        } else {
            addrinfo localHints{};
            localHints.ai_family = address.ai_family;
            localHints.ai_socktype = SOCK_DGRAM;
            localHints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
            addrinfo *local = nullptr;
            if (getaddrinfo(target.localAddress.c_str(), "0", &localHints, &local) != 0 || local == nullptr) {
                result.error = prefix + "localaddr " + target.localAddress + " is not an address of this family";
                return result;
            }
            const int bound = ::bind(s, local->ai_addr, static_cast<int>(local->ai_addrlen));
            freeaddrinfo(local);
            if (bound != 0) {
                result.error = prefix + "cannot send from " + target.localAddress + " (" + errorText(lastError()) + ")";
                return result;
            }
        }
    }
    if (multicast || target.ttl) {
        const int ttl = target.ttl.value_or(1);
        int level = IPPROTO_IP, option = multicast ? IP_MULTICAST_TTL : IP_TTL;
        if (!v4) {
            level = IPPROTO_IPV6;
            option = multicast ? IPV6_MULTICAST_HOPS : IPV6_UNICAST_HOPS;
        }
        if (setsockopt(s, level, option, reinterpret_cast<const char *>(&ttl), sizeof ttl) != 0) {
            result.error = prefix + "cannot set the ttl (" + errorText(lastError()) + ")";
            return result;
        }
    }
    // Connected, so a destination without a route is known now.
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        result.error = prefix + errorText(lastError());
        return result;
    }
    if (!setNonBlocking(s)) {
        result.error = prefix + errorText(lastError());
        return result;
    }
    result.output.reset(new UdpOutput(target, std::move(socket)));
    return result;
}

UdpOutput::UdpOutput(UdpTarget target, std::unique_ptr<Socket> socket)
    : target_(std::move(target)), socket_(std::move(socket)) {
    pending_.reserve(target_.datagramBytes);
}

UdpOutput::~UdpOutput() = default;

bool UdpOutput::send(const std::uint8_t *data, std::size_t size, std::string &error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto sent = ::send(socket_->handle, reinterpret_cast<const char *>(data), static_cast<int>(size), 0);
        if (sent >= 0) {
            ++sent_;
            return true;
        }
        const int code = lastError();
        if (wouldBlock(code)) break;
        // Said about an earlier datagram; this one was not sent: again.
        if (refusedEarlier(code)) continue;
        error = errorText(code);
        return false;
    }
    ++dropped_;
    droppedBytes_ += size;
    return true;
}

WriteOutcome UdpOutput::write(const std::uint8_t *data, std::size_t size) {
    WriteOutcome outcome;
    const std::size_t datagram = target_.datagramBytes;
    std::size_t at = 0;
    if (!pending_.empty()) {
        at = std::min(size, datagram - pending_.size());
        pending_.insert(pending_.end(), data, data + at);
        if (pending_.size() == datagram) {
            if (!send(pending_.data(), datagram, outcome.error)) {
                outcome.status = WriteOutcome::Status::Failed;
                return outcome;
            }
            pending_.clear();
        }
    }
    for (; size - at >= datagram; at += datagram) {
        if (!send(data + at, datagram, outcome.error)) {
            outcome.status = WriteOutcome::Status::Failed;
            outcome.accepted = at;
            return outcome;
        }
    }
    pending_.insert(pending_.end(), data + at, data + size);
    outcome.accepted = size;
    return outcome;
}

bool UdpOutput::close(std::string &error) {
    if (!socket_) return true;
    bool sent = true;
    if (!pending_.empty()) sent = send(pending_.data(), pending_.size(), error);
    pending_.clear();
    socket_.reset();
    return sent;
}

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
    return text + '\n';
}

}  // namespace tsrec
