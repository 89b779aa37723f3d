#include "output/file.h"

#include "console/system_message.h"
#include "text_encoding.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#endif

namespace tsrec {

namespace {

// Beside the old file, so moving it over that one stays on one volume.
std::string temporaryName(const std::string &path, int attempt) {
    return path + ".tsrec-tmp" + (attempt == 0 ? std::string() : std::to_string(attempt));
}

constexpr int kTemporaryAttempts = 100;

std::string cannotWrite(const std::string &path, const std::string &reason) {
    return "cannot write " + path + ": " + reason;
}

}  // namespace

std::string FileOutput::existsMessage(const std::string &path) {
    return path + " already exists; add --force to replace it";
}

#ifdef _WIN32

namespace {

HANDLE createNew(const std::string &path, DWORD &code) {
    // Shared for deletion so the temporary file can be moved while open.
    HANDLE file = CreateFileW(utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    code = GetLastError();
    return file;
}

bool alreadyThere(DWORD code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

}  // namespace

struct FileOutput::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

Opening<FileOutput> FileOutput::open(const std::string &path, bool replace) {
    Opening<FileOutput> opening;
    const std::wstring wide = utf8ToWide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        opening.error = cannotWrite(path, "it is a folder");
        return opening;
    }
    DWORD code = 0;
    HANDLE file = createNew(path, code);
    std::string temporary;
    bool created = true;
    if (file == INVALID_HANDLE_VALUE && alreadyThere(code)) {
        if (!replace) {
            opening.error = existsMessage(path);
            return opening;
        }
        created = false;
        // Opened to learn whether it may be written, and what it is.
        file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        code = GetLastError();
        if (file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK &&
            (attributes & FILE_ATTRIBUTE_DEVICE) == 0) {
            CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
            for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
                temporary = temporaryName(path, attempt);
                file = createNew(temporary, code);
                if (file != INVALID_HANDLE_VALUE || !alreadyThere(code)) break;
            }
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        opening.error = cannotWrite(path, systemMessage(code));
        return opening;
    }
    auto handle = std::make_unique<Handle>();
    handle->file = file;
    opening.output.reset(new FileOutput(path, temporary, std::move(handle), created));
    return opening;
}

bool FileOutput::exists(const std::string &path) {
    return GetFileAttributesW(utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileOutput::put(const std::uint8_t *data, std::size_t size, std::size_t &accepted, std::string &error) {
    accepted = 0;
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        const BOOL ok = WriteFile(handle_->file, data, chunk, &written, nullptr);
        accepted += written;
        if (!ok) {
            error = systemMessage(GetLastError());
            return false;
        }
        if (written == 0) {
            error = systemMessage(ERROR_DISK_FULL);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool FileOutput::moveOver(const std::string &from, const std::string &to, std::string &error) {
    if (MoveFileExW(utf8ToWide(from).c_str(), utf8ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = systemMessage(GetLastError());
    return false;
}

bool FileOutput::remove(const std::string &path, std::string &error) {
    if (DeleteFileW(utf8ToWide(path).c_str())) return true;
    error = systemMessage(GetLastError());
    return false;
}

bool FileOutput::replaceOld(std::string &error) {
    if (!MoveFileExW(utf8ToWide(temporary_).c_str(), utf8ToWide(path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = "the old file could not be replaced (" + systemMessage(GetLastError()) + "); the recording is in " +
                temporary_;
        return false;
    }
    return true;
}

bool FileOutput::closeHandle(std::string &error) {
    if (handle_->file == INVALID_HANDLE_VALUE) return true;
    const BOOL closed = CloseHandle(handle_->file);
    handle_->file = INVALID_HANDLE_VALUE;
    if (!closed) {
        error = systemMessage(GetLastError());
        return false;
    }
    return true;
}

void FileOutput::removeCreated() {
    if (!temporary_.empty()) {
        DeleteFileW(utf8ToWide(temporary_).c_str());
    } else if (created_) {
        DeleteFileW(utf8ToWide(path_).c_str());
    }
}

#else

namespace {

int createNew(const std::string &path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }

}  // namespace

struct FileOutput::Handle {
    int fd = -1;
};

Opening<FileOutput> FileOutput::open(const std::string &path, bool replace) {
    Opening<FileOutput> opening;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        opening.error = cannotWrite(path, "it is a folder");
        return opening;
    }
    bool created = true;
    std::string temporary;
    int fd = createNew(path);
    if (fd < 0 && errno == EEXIST) {
        if (!replace) {
            opening.error = existsMessage(path);
            return opening;
        }
        created = false;
        // Opened to learn whether it may be written, and what it is.
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat opened {};
        if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
            ::close(fd);
            fd = -1;
            for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
                temporary = temporaryName(path, attempt);
                fd = createNew(temporary);
                if (fd >= 0 || errno != EEXIST) break;
            }
            if (fd >= 0) ::fchmod(fd, opened.st_mode & 07777);
        } else if (fd >= 0) {
            // A device or pipe: written as it is, blocking.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    if (fd < 0) {
        opening.error = cannotWrite(path, systemMessage(errno));
        return opening;
    }
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    opening.output.reset(new FileOutput(path, temporary, std::move(handle), created));
    return opening;
}

bool FileOutput::exists(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool FileOutput::put(const std::uint8_t *data, std::size_t size, std::size_t &accepted, std::string &error) {
    accepted = 0;
    while (size > 0) {
        const ssize_t written = ::write(handle_->fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = systemMessage(errno);
            return false;
        }
        if (written == 0) {
            error = systemMessage(ENOSPC);
            return false;
        }
        accepted += static_cast<std::size_t>(written);
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool FileOutput::moveOver(const std::string &from, const std::string &to, std::string &error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = systemMessage(errno);
    return false;
}

bool FileOutput::remove(const std::string &path, std::string &error) {
    if (::unlink(path.c_str()) == 0) return true;
    error = systemMessage(errno);
    return false;
}

bool FileOutput::replaceOld(std::string &error) {
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = "the old file could not be replaced (" + systemMessage(errno) + "); the recording is in " + temporary_;
        return false;
    }
    return true;
}

bool FileOutput::closeHandle(std::string &error) {
    if (handle_->fd < 0) return true;
    const int result = ::close(handle_->fd);
    handle_->fd = -1;
    if (result != 0) {
        error = systemMessage(errno);
        return false;
    }
    return true;
}

void FileOutput::removeCreated() {
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    } else if (created_) {
        ::unlink(path_.c_str());
    }
}

#endif

FileOutput::FileOutput(std::string path, std::string temporary, std::unique_ptr<Handle> handle, bool created)
    : path_(std::move(path)), temporary_(std::move(temporary)), handle_(std::move(handle)), created_(created) {}

FileOutput::~FileOutput() {
    std::string ignored;
    closeHandle(ignored);
}

WriteOutcome FileOutput::write(const std::uint8_t *data, std::size_t size) {
    WriteOutcome outcome;
    const bool written = put(data, size, outcome.accepted, outcome.error);
    bytes_ += outcome.accepted;
    // The first bytes are in: now the old file may go.
    if (!temporary_.empty() && bytes_ > 0) {
        std::string error;
        if (!replaceOld(error)) {
            outcome.status = WriteOutcome::Status::Failed;
            outcome.error = written ? error : outcome.error + "; " + error;
            temporary_.clear();  // kept: it holds the recording
            return outcome;
        }
        temporary_.clear();
    }
    if (!written) outcome.status = WriteOutcome::Status::Failed;
    return outcome;
}

bool FileOutput::close(std::string &error) { return closeHandle(error); }

void FileOutput::discard() {
    std::string ignored;
    closeHandle(ignored);
    removeCreated();
}

bool FileOutput::replaceWhole(const std::string &path, const std::string &text, std::string &error) {
    const std::string temporary = path + ".tsrec-tmp";
    Opening<FileOutput> opening = open(temporary, true);
    if (!opening.output) {
        error = opening.error;
        return false;
    }
    const WriteOutcome outcome =
        opening.output->write(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    std::string reason = outcome.error;
    const bool written = outcome.status == WriteOutcome::Status::Written && opening.output->close(reason);
    if (!written || !moveOver(temporary, path, reason)) {
        opening.output->discard();
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace tsrec
