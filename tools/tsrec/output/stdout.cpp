/*
 * Writes the recorded stream to standard output, through Win32 handles on Windows and file
 * descriptors elsewhere; both branches define the same functions over an integer handle. The write
 * loops go on until the system has taken the whole buffer or an error ends them. On an error the
 * outcome still carries the bytes accepted before it, and a reader that closed its end of the pipe
 * gets a status apart from other failures.
 */
#include "output/stdout.h"

#include "console/system_message.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace tsrec {

#ifdef _WIN32

bool StdoutOutput::isTerminal(std::intptr_t handle) {
    DWORD mode = 0;
    // The call succeeds only on a console handle, so a pipe or a file gives false.
    return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;  // NOLINT(performance-no-int-to-ptr)
}

std::string StdoutOutput::unusable(std::intptr_t handle) {
    const auto h = reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
    DWORD flags = 0;
    if (!GetHandleInformation(h, &flags)) return "standard output is closed";
    // GetFileType returns FILE_TYPE_UNKNOWN both on failure and for a valid handle of unknown
    // type; only the last error tells them apart, so an old value must be cleared first.
    SetLastError(NO_ERROR);
    if (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return "standard output is closed";
    return {};
}

WriteOutcome StdoutOutput::write(const std::uint8_t *data, std::size_t size) {
    WriteOutcome outcome;
    // Kept as an integer so the interface is the same on every system.
    const auto handle = reinterpret_cast<HANDLE>(handle_);  // NOLINT(performance-no-int-to-ptr)
    while (outcome.accepted < size) {
        const std::size_t left = size - outcome.accepted;
        // WriteFile takes a 32-bit count: without the cap, 4 GiB left would be cast to 0. A 3 GiB
        // buffer goes out in at least three calls.
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(handle, data + outcome.accepted, chunk, &written, nullptr)) {
            const DWORD code = GetLastError();
            // The reading end of the pipe is closed.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED) {
                outcome.status = WriteOutcome::Status::ReaderGone;
            } else {
                outcome.status = WriteOutcome::Status::Failed;
                outcome.error = systemMessage(code);
            }
            return outcome;
        }
        // Success with no progress would otherwise repeat this loop forever.
        if (written == 0) {
            outcome.status = WriteOutcome::Status::Failed;
            outcome.error = "it took nothing";
            return outcome;
        }
        outcome.accepted += written;
    }
    return outcome;
}

#else

bool StdoutOutput::isTerminal(std::intptr_t handle) { return ::isatty(static_cast<int>(handle)) == 1; }

std::string StdoutOutput::unusable(std::intptr_t handle) {
    const int fd = static_cast<int>(handle);
    struct stat info {};
    if (::fcntl(fd, F_GETFL) == -1 || ::fstat(fd, &info) != 0) return "standard output is closed";
    // /dev/full: character device 1, 7 on Linux.
    if (S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 && minor(info.st_rdev) == 7)
        return "standard output is /dev/full, which takes nothing";
    return {};
}

WriteOutcome StdoutOutput::write(const std::uint8_t *data, std::size_t size) {
    WriteOutcome outcome;
    const int fd = static_cast<int>(handle_);
    while (outcome.accepted < size) {
        const ssize_t written = ::write(fd, data + outcome.accepted, size - outcome.accepted);
        if (written < 0) {
            // A signal came before any byte was taken, so the same range is tried again.
            if (errno == EINTR) continue;
            // Seen only where SIGPIPE does not end the process first.
            if (errno == EPIPE) {
                outcome.status = WriteOutcome::Status::ReaderGone;
            } else {
                outcome.status = WriteOutcome::Status::Failed;
                outcome.error = systemMessage(errno);
            }
            return outcome;
        }
        // A short write is normal: if 600 of 1000 bytes are taken, the next call offers the
        // remaining 400.
        outcome.accepted += static_cast<std::size_t>(written);
    }
    return outcome;
}

#endif

std::string StdoutOutput::writeFailure(const std::string &error, std::uint64_t writtenBytes) const {
    return "cannot write to standard output: " + error + "; recording stopped after " + std::to_string(writtenBytes) +
           " bytes";
}

}  // namespace tsrec
