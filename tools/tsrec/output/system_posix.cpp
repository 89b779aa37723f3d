// The outputs' system calls on POSIX systems (the host build: tests, fuzzing).
#include "output/system.h"

#include "console/system_message.h"
#include "output/sockets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace tsrec::sys {

namespace {

// Must be called straight after open(), as it reads errno. A failed fstat() leaves regular false,
// so the handle counts as a device or a pipe.
Opened opened(int fd) {
    Opened result;
    if (fd < 0) {
        result.existed = errno == EEXIST;
        result.error = systemMessage(errno);
        return result;
    }
    result.handle = fd;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        result.regular = true;
        // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
        result.mode = info.st_mode & 07777;
    }
    return result;
}

int fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

bool isFolder(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string &path) {
    struct stat info {};
    // lstat() looks at a link itself; stat() would follow a dangling one and report nothing there.
    return ::lstat(path.c_str(), &info) == 0;
}

Opened createNew(const std::string &path) {
    // O_EXCL makes the check and the creation one step, so two processes cannot both create the
    // name. The umask takes its bits from 0666: with 022 the file gets 0644.
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

Opened openExisting(const std::string &path) {
    // Without blocking until a reader comes (a FIFO), to learn what it is.
    Opened result = opened(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    // O_NONBLOCK served only the open: left on, a full pipe would fail writes with EAGAIN, which
    // writeSome() reports as Failed.
    if (result.handle != kNoHandle && !result.regular) {
        const int f = fd(result.handle);
        ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) & ~O_NONBLOCK);
    }
    return result;
}

void setMode(std::intptr_t handle, unsigned mode) { ::fchmod(fd(handle), static_cast<mode_t>(mode)); }

Wrote writeSome(std::intptr_t handle, const std::uint8_t *data, std::size_t size, std::size_t &written,
                std::string &error) {
    written = 0;
    for (;;) {
        // On a pipe without a reader this gives EPIPE only if the process ignores or handles
        // SIGPIPE; by default the signal ends the process here.
        const ssize_t result = ::write(fd(handle), data, size);
        if (result >= 0) {
            written = static_cast<std::size_t>(result);
            return Wrote::Some;
        }
        // A signal came before anything was written, so the same write is repeated.
        if (errno == EINTR) continue;
        error = systemMessage(errno);
        return errno == EPIPE ? Wrote::ReaderGone : Wrote::Failed;
    }
}

std::string diskFull() { return systemMessage(ENOSPC); }

bool flush(std::intptr_t handle, std::string &error) {
    if (::fsync(fd(handle)) == 0) return true;
    error = systemMessage(errno);
    return false;
}

bool close(std::intptr_t handle, std::string &error) {
    if (::close(fd(handle)) == 0) return true;
    error = systemMessage(errno);
    return false;
}

bool moveOver(const std::string &from, const std::string &to, std::string &error) {
    // rename() replaces the name in one step, so whoever opens `to` finds the old file or the new
    // one; between file systems it fails.
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = systemMessage(errno);
    return false;
}

bool remove(const std::string &path, std::string &error) {
    if (::unlink(path.c_str()) == 0) return true;
    error = systemMessage(errno);
    return false;
}

bool isTerminal(std::intptr_t handle) { return ::isatty(fd(handle)) == 1; }

std::string unusableOutput(std::intptr_t handle) {
    struct stat info {};
    // Both calls fail with EBADF on a closed descriptor.
    if (::fcntl(fd(handle), F_GETFL) == -1 || ::fstat(fd(handle), &info) != 0) return "standard output is closed";
    // /dev/full: character device 1, 7 on Linux.
    if (S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 && minor(info.st_rdev) == 7)
        return "standard output is /dev/full, which takes nothing";
    return {};
}

}  // namespace tsrec::sys

// ---- sockets

namespace tsrec::sys {

bool startNetwork(int &code) {
    code = 0;
    return true;
}

void stopNetwork() {}

int socketError() { return errno; }

void closeSocket(SocketHandle socket) { ::close(socket); }

bool setNonBlocking(SocketHandle socket) {
    // The flags already set are read first and kept, as F_SETFL replaces them all.
    return ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK) == 0;
}

bool accessDenied(int code) { return code == EACCES; }

// The group decides what UdpOutput::send() does: drop the datagram, send it again, end with an
// error, or count an outage.
SendError sendError(int code) {
    switch (code) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // On Linux both names have one value, and a second case with it would not compile.
        case EWOULDBLOCK:
#endif
        case ENOBUFS: return SendError::Full;
        case ECONNREFUSED: return SendError::RefusedEarlier;
        case EBADF:
        case ENOTSOCK:
        case EAFNOSUPPORT:
        case EDESTADDRREQ:
        case ENOTCONN:
        case EPIPE:
        case ESHUTDOWN:
        case EINVAL:
        case EFAULT:
        case EMSGSIZE:
        case EOPNOTSUPP:
        case EACCES: return SendError::CannotPass;
        // ENETUNREACH, EHOSTUNREACH and ENETDOWN end here, among others.
        default: return SendError::MayPass;
    }
}

bool startFineTimer() { return false; }

void endFineTimer() {}

}  // namespace tsrec::sys
