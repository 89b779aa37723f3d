// What the UDP output needs of the system's sockets. The calls that are the
// same everywhere (getaddrinfo, setsockopt, bind, connect, send) come from
// the system's headers, included here and nowhere else; what differs is
// declared once, implemented in system_windows.cpp and system_posix.cpp.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace tsrec::sys {

using SocketHandle = decltype(::socket(0, 0, 0));
const SocketHandle kNoSocket = static_cast<SocketHandle>(-1);

// The process's use of the network (WSAStartup on Windows, nothing
// elsewhere): false with the error code if it can't start; each start is
// ended by one stop.
bool startNetwork(int &code);
void stopNetwork();
// The error code of the last socket call that failed on this thread.
int socketError();
void closeSocket(SocketHandle socket);
bool setNonBlocking(SocketHandle socket);
// An error of a connect() that needs a broadcast address allowed.
bool accessDenied(int code);

enum class SendError {
    Full,            // the socket's buffer can't take the datagram now
    RefusedEarlier,  // an ICMP "port unreachable" for an earlier datagram
    CannotPass,      // the socket, its address or the datagram is wrong: no send can succeed
    MayPass,         // no route, network down: may pass when the network comes back
};
SendError sendError(int code);

// The system timer at its finest (1 ms), for waits of a few milliseconds
// between datagrams; false where it can't be or needs no asking. Ended by
// endFineTimer.
bool startFineTimer();
void endFineTimer();

}  // namespace tsrec::sys
