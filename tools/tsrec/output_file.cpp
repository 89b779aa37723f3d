/*
 * Opens, empties, writes, closes and removes the recording's file, with Win32 or POSIX calls
 * chosen at compile time. open() finds out whether it created the file or found it there, and the
 * object carries that to discard(), which removes only a created one. A file opened for
 * replacement keeps its contents until truncate(), so the order is open, truncate, write, close.
 * Closing resets the system handle, so the close() in discard() and in the destructor does nothing
 * when one came before.
 */
#include "output_file.h"

#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace tsrec {

#ifdef _WIN32

namespace {

// The first call asks for the length, the second converts. With the byte count given, no closing
// NUL is counted or written. A length of zero is an error to the system call, hence the early
// return.
std::wstring widen(const std::string &utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string systemMessage(DWORD code) {
    char *text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `text`, which is why
    // its address is cast and LocalFree has to follow.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "system error " + std::to_string(code);
    return message;
}

}  // namespace

struct OutputFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

OutputFile::Opening OutputFile::open(const std::string &path, bool replace) {
    Opening opening;
    const std::wstring wide = widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // A path that doesn't exist gives INVALID_FILE_ATTRIBUTES, which has all bits set, the folder
    // bit too, so it must be ruled out first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        opening.error = "it is a folder";
        return opening;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, replace ? OPEN_ALWAYS : CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Read before any other call can change it, and after success as well: OPEN_ALWAYS sets
    // ERROR_ALREADY_EXISTS when it opened a file that was there, and `created` rests on that.
    const DWORD code = GetLastError();
    if (file == INVALID_HANDLE_VALUE) {
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            opening.status = Status::Exists;
        } else {
            opening.error = systemMessage(code);
        }
        return opening;
    }
    auto handle = std::make_unique<Handle>();
    handle->file = file;
    const bool created = !replace || code != ERROR_ALREADY_EXISTS;
    opening.status = Status::Opened;
    // The constructor is private, so make_unique can't be used.
    opening.file.reset(new OutputFile(path, std::move(handle), created));
    return opening;
}

bool OutputFile::write(const std::uint8_t *data, std::size_t size, std::string &error) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so at most 1 GiB goes per call; 3 GiB take three or
        // more.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle_->file, data, chunk, &written, nullptr)) {
            error = systemMessage(GetLastError());
            return false;
        }
        // Success with nothing written would repeat this loop forever, so it counts as a full
        // disk.
        if (written == 0) {
            error = systemMessage(ERROR_DISK_FULL);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool OutputFile::truncate(std::string &error) {
    if (GetFileType(handle_->file) != FILE_TYPE_DISK) return true;
    LARGE_INTEGER start{};
    // SetEndOfFile cuts at the current position, so the move to the start comes first.
    if (!SetFilePointerEx(handle_->file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_->file)) {
        error = systemMessage(GetLastError());
        return false;
    }
    return true;
}

bool OutputFile::close(std::string &error) {
    if (handle_->file == INVALID_HANDLE_VALUE) return true;
    const BOOL closed = CloseHandle(handle_->file);
    handle_->file = INVALID_HANDLE_VALUE;
    if (!closed) {
        error = systemMessage(GetLastError());
        return false;
    }
    return true;
}

void OutputFile::discard() {
    std::string ignored;
    close(ignored);
    // Only after the close: the file was opened without FILE_SHARE_DELETE, so Windows refuses to
    // delete it while the handle is open.
    if (created_) DeleteFileW(widen(path_).c_str());
}

#else

struct OutputFile::Handle {
    int fd = -1;
};

OutputFile::Opening OutputFile::open(const std::string &path, bool replace) {
    Opening opening;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        opening.error = "it is a folder";
        return opening;
    }
    bool created = true;
    // Creating with O_EXCL settles in one step whether this run made the file; a separate look
    // beforehand could be outdated by the time of the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        if (!replace) {
            opening.status = Status::Exists;
            return opening;
        }
        created = false;
        // No O_TRUNC, so the old contents stay for now. No O_CREAT either: a file that vanished in
        // between is an error, not a new file marked as not created.
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        opening.error = std::strerror(errno);
        return opening;
    }
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    opening.status = Status::Opened;
    opening.file.reset(new OutputFile(path, std::move(handle), created));
    return opening;
}

bool OutputFile::write(const std::uint8_t *data, std::size_t size, std::string &error) {
    while (size > 0) {
        const ssize_t written = ::write(handle_->fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        if (written == 0) {
            error = std::strerror(ENOSPC);
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool OutputFile::truncate(std::string &error) {
    struct stat info {};
    if (::fstat(handle_->fd, &info) != 0 || !S_ISREG(info.st_mode)) return true;
    // ftruncate leaves the file position where it is, hence the lseek.
    if (::ftruncate(handle_->fd, 0) != 0 || ::lseek(handle_->fd, 0, SEEK_SET) < 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::close(std::string &error) {
    if (handle_->fd < 0) return true;
    const int result = ::close(handle_->fd);
    // Forgotten even when close fails, since the number may soon belong to another open file.
    handle_->fd = -1;
    if (result != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void OutputFile::discard() {
    std::string ignored;
    close(ignored);
    if (created_) ::unlink(path_.c_str());
}

#endif

OutputFile::OutputFile(std::string path, std::unique_ptr<Handle> handle, bool created)
    : path_(std::move(path)), handle_(std::move(handle)), created_(created) {}

// An error is lost here; a caller that needs to know of it calls close() first.
OutputFile::~OutputFile() {
    std::string ignored;
    close(ignored);
}

}  // namespace tsrec
