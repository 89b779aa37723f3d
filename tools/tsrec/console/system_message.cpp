/*
 * Turns a numeric error code into one bare phrase that can stand inside a longer message. On
 * Windows the system's message table is asked first, and the built-in Winsock phrases step in when
 * it yields nothing; elsewhere the words are strerror's. Both ways end in the same trimming, and a
 * code left without words becomes its number, so the result is never empty.
 */
#include "console/system_message.h"

#include "text_encoding.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstring>
#endif

namespace tsrec {

namespace {

#ifdef _WIN32
// Winsock's codes tsrec can meet, for systems whose message tables lack
// them (Wine has none).
const char *winsockText(unsigned long code) {
    // The phrases are literals, so the caller frees nothing. Null means the code isn't listed, and
    // systemMessage() then falls back to the number.
    switch (code) {
        case 10004: return "the call was interrupted";
        case 10013: return "permission denied (a broadcast address, or a firewall)";
        case 10014: return "a bad address was passed";
        case 10022: return "an invalid argument";
        case 10024: return "too many open sockets";
        case 10035: return "the operation would block";
        case 10038: return "not a socket";
        case 10039: return "a destination address is required";
        case 10040: return "the datagram is too large";
        case 10043: return "the protocol is not supported";
        case 10045: return "the operation is not supported";
        case 10047: return "the address family is not supported";
        case 10048: return "the address is already in use";
        case 10049: return "the address is not available on this computer";
        case 10050: return "the network is down";
        case 10051: return "the network cannot be reached";
        case 10052: return "the network dropped the connection";
        case 10053: return "the connection was aborted";
        case 10054: return "the connection was reset by the other side";
        case 10055: return "no buffer space is available";
        case 10057: return "the socket is not connected";
        case 10058: return "the socket was shut down";
        case 10060: return "the connection timed out";
        case 10061: return "the connection was refused";
        case 10064: return "the host is down";
        case 10065: return "the host cannot be reached";
        case 10091: return "the network subsystem is not ready";
        case 10092: return "this Winsock version is not supported";
        case 10093: return "Winsock was not started";
        case 11001: return "the host was not found";
        case 11002: return "the name server did not answer; try again";
        case 11003: return "the name server refused";
        case 11004: return "the name has no address of the kind asked for";
        default: return nullptr;
    }
}
#endif

}  // namespace

std::string systemMessage(unsigned long code) {
    std::string message;
#ifdef _WIN32
    // With ALLOCATE_BUFFER the call allocates the text and stores its address in `text`, hence the
    // cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 as they stand,
    // since no arguments are passed for them.
    wchar_t *text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (length > 0 && text != nullptr) message = wideToUtf8(text, static_cast<int>(length));
    // The buffer is the caller's to release, with LocalFree; by now its text has been converted
    // into `message`.
    if (text != nullptr) LocalFree(text);
    if (message.empty()) {
        if (const char *winsock = winsockText(code)) message = winsock;
    }
#else
    // Copied into the string at once, as a later strerror call may reuse its buffer.
    message = std::strerror(static_cast<int>(code));
#endif
    // "Access is denied.\r\n" loses '\n', '\r' and '.' in turn and ends as "Access is denied". The
    // empty check comes first because back() on an empty string is undefined.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    // Also reached when the text held nothing but trimmed characters; code 12345 then reads
    // "system error 12345".
    if (message.empty()) message = "system error " + std::to_string(code);
    return message;
}

}  // namespace tsrec
