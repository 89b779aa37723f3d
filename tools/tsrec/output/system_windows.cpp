// The outputs' system calls on Windows.
#include "output/system.h"

// Before windows.h, as winsock2.h must be.
#include "output/sockets.h"

#include "console/system_message.h"
#include "text_encoding.h"

#include <windows.h>
// After windows.h.
#include <mmsystem.h>

namespace tsrec::sys {

namespace {

// The interface keeps handles as integers, the same on every system.
HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }  // NOLINT(performance-no-int-to-ptr)

// Called straight after the open, since the reason for a failure is the thread's last error, which
// a later call could replace.
Opened opened(HANDLE file, bool regular) {
    Opened result;
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        result.existed = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        result.error = systemMessage(code);
        return result;
    }
    result.handle = reinterpret_cast<std::intptr_t>(file);
    result.regular = regular;
    return result;
}

std::string lastError() { return systemMessage(GetLastError()); }

}  // namespace

bool isFolder(const std::string &path) {
    const DWORD attributes = GetFileAttributesW(utf8ToWide(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit among them, so a missing path
    // must be ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const std::string &path) { return GetFileAttributesW(utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

Opened createNew(const std::string &path) {
    HANDLE file = CreateFileW(utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // GetFileType() runs only on an opened file, so after a failure the last error opened() reads
    // is still that of CreateFileW.
    return opened(file, file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK);
}

Opened openExisting(const std::string &path) {
    const std::wstring wide = utf8ToWide(path);
    // Asked before the open, so that its own failure cannot hide the error of CreateFileW. A
    // failed query has all bits set, the device bit too, and the file then counts as not regular.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // A device (NUL, COM1) can look like a disk file by its type alone.
    return opened(file, file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK &&
                            (attributes & FILE_ATTRIBUTE_DEVICE) == 0);
}

void setMode(std::intptr_t /*handle*/, unsigned /*mode*/) {}

Wrote writeSome(std::intptr_t handle, const std::uint8_t *data, std::size_t size, std::size_t &written,
                std::string &error) {
    // WriteFile takes a 32-bit count: a size of 4 GiB cast to DWORD would be 0. One write is
    // capped at 1 GiB, and the caller comes back for the rest, as StdoutOutput::write() does.
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD took = 0;
    const BOOL ok = WriteFile(native(handle), data, chunk, &took, nullptr);
    written = took;
    if (ok) return Wrote::Some;
    // Taken before systemMessage() runs, since calls made there may set another last error.
    const DWORD code = GetLastError();
    error = systemMessage(code);
    // The reading end of the pipe is closed.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED)
        return Wrote::ReaderGone;
    return Wrote::Failed;
}

std::string diskFull() { return systemMessage(ERROR_DISK_FULL); }

bool flush(std::intptr_t handle, std::string &error) {
    if (FlushFileBuffers(native(handle))) return true;
    error = lastError();
    return false;
}

bool close(std::intptr_t handle, std::string &error) {
    if (CloseHandle(native(handle))) return true;
    error = lastError();
    return false;
}

bool moveOver(const std::string &from, const std::string &to, std::string &error) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
    // Write-through holds the return until the move is on the disk.
    if (MoveFileExW(utf8ToWide(from).c_str(), utf8ToWide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = lastError();
    return false;
}

bool remove(const std::string &path, std::string &error) {
    if (DeleteFileW(utf8ToWide(path).c_str())) return true;
    error = lastError();
    return false;
}

bool isTerminal(std::intptr_t handle) {
    DWORD mode = 0;
    // GetConsoleMode() succeeds for console handles only; a file, a pipe or NUL makes it fail.
    return GetConsoleMode(native(handle), &mode) != 0;
}

std::string unusableOutput(std::intptr_t handle) {
    const HANDLE h = native(handle);
    DWORD flags = 0;
    if (!GetHandleInformation(h, &flags)) return "standard output is closed";
    // FILE_TYPE_UNKNOWN can be a valid answer or a failure, and only the last error tells them
    // apart; it is cleared first so that an old one is not taken for this call's.
    SetLastError(NO_ERROR);
    if (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return "standard output is closed";
    return {};
}

// ---- sockets

bool startNetwork(int &code) {
    WSADATA data;
    // WSAStartup returns its error code itself; WSAGetLastError cannot be relied on before it has
    // succeeded.
    code = WSAStartup(MAKEWORD(2, 2), &data);
    return code == 0;
}

void stopNetwork() { WSACleanup(); }

int socketError() { return WSAGetLastError(); }

void closeSocket(SocketHandle socket) { closesocket(socket); }

bool setNonBlocking(SocketHandle socket) {
    u_long on = 1;
    return ioctlsocket(socket, FIONBIO, &on) == 0;
}

bool accessDenied(int code) { return code == WSAEACCES; }

SendError sendError(int code) {
    switch (code) {
        case WSAEWOULDBLOCK:
        case WSAENOBUFS: return SendError::Full;
        // Winsock reports an ICMP port unreachable on a UDP socket as a connection reset.
        case WSAECONNRESET:
        case WSAECONNREFUSED: return SendError::RefusedEarlier;
        case WSAENOTSOCK:
        case WSAEBADF:
        case WSAEAFNOSUPPORT:
        case WSAEDESTADDRREQ:
        case WSAENOTCONN:
        case WSAESHUTDOWN:
        case WSAEINVAL:
        case WSAEFAULT:
        case WSAEMSGSIZE:
        case WSAEOPNOTSUPP:
        case WSAEACCES:
        case WSANOTINITIALISED: return SendError::CannotPass;
        default: return SendError::MayPass;
    }
}

// By default Windows wakes a waiting thread every 15.6 ms.
bool startFineTimer() { return timeBeginPeriod(1) == TIMERR_NOERROR; }

// The period must be the one given to timeBeginPeriod(), and each successful start needs one end.
void endFineTimer() { timeEndPeriod(1); }

}  // namespace tsrec::sys
