#include "output/file.h"

#include "console/system_message.h"
#include "text_encoding.h"

#include <atomic>
#include <filesystem>
#include <fstream>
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

std::atomic<bool> flushing{true};

// What this tool leaves in a temporary file when a run does not end: nothing
// yet, the stream (a sync byte first), a playlist or the --status JSON. A
// file of the name that holds something else is someone else's and stays.
bool oursByContent(const std::string &path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    char start[7] = {};
    in.read(start, sizeof start);
    const std::streamsize got = in.gcount();
    if (!in.eof() && !in.good()) return false;
    return got == 0 || start[0] == '\x47' || start[0] == '{' ||
           (got == sizeof start && std::string(start, sizeof start) == "#EXTM3U");
}

// The first few names, then how many more.
std::string listed(const std::vector<std::string> &names) {
    constexpr std::size_t kShown = 3;
    std::string text = names.front();
    for (std::size_t i = 1; i < names.size() && i < kShown; ++i) text += ", " + names[i];
    if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
    return text;
}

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
    bool disk = false;  // a file on a disk, not a device or a pipe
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
            opening.notes = removeStaleTemporaries(path);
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
    handle->disk = GetFileType(file) == FILE_TYPE_DISK;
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
    // Written through: the move is on the disk when it returns.
    if (MoveFileExW(utf8ToWide(from).c_str(), utf8ToWide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = systemMessage(GetLastError());
    return false;
}

bool FileOutput::remove(const std::string &path, std::string &error) {
    if (DeleteFileW(utf8ToWide(path).c_str())) return true;
    error = systemMessage(GetLastError());
    return false;
}

bool FileOutput::sync(std::string &error) {
    if (!flushing || handle_->file == INVALID_HANDLE_VALUE || !handle_->disk || FlushFileBuffers(handle_->file))
        return true;
    error = systemMessage(GetLastError());
    return false;
}

bool FileOutput::replaceOld(std::string &error) {
    if (!MoveFileExW(utf8ToWide(temporary_).c_str(), utf8ToWide(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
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
    bool disk = false;  // a regular file, not a device or a pipe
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
            opening.notes = removeStaleTemporaries(path);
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
    struct stat kind {};
    handle->disk = ::fstat(fd, &kind) == 0 && S_ISREG(kind.st_mode);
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

bool FileOutput::sync(std::string &error) {
    if (!flushing || handle_->fd < 0 || !handle_->disk || ::fsync(handle_->fd) == 0) return true;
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

void FileOutput::setFlushing(bool on) { flushing = on; }

std::vector<std::string> FileOutput::removeStaleTemporaries(const std::string &path) {
    // Our own naming: a run with --force that never ended (a crash, a power
    // loss, a kill) left them, and each one takes up one of the names.
    std::vector<std::string> removed, kept;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const std::string name = temporaryName(path, attempt);
        if (!exists(name) || !oursByContent(name)) continue;
        std::string reason;
        if (remove(name, reason)) {
            removed.push_back(name);
        } else if (kept.empty()) {
            std::string text = name;
            text += " (" + reason + ")";
            kept.push_back(std::move(text));
        }
    }
    std::vector<std::string> notes;
    if (removed.size() == 1)
        notes.push_back("removed " + removed.front() + ", a temporary file that an earlier run replacing " + path +
                        " left when it did not end");
    if (removed.size() > 1)
        notes.push_back("removed " + std::to_string(removed.size()) + " temporary files that earlier runs replacing " +
                        path + " left when they did not end (" + listed(removed) + ")");
    if (!kept.empty())
        notes.push_back("warning: cannot remove " + kept.front() + ", a temporary file an earlier run left beside " +
                        path + "; remove it by hand");
    return notes;
}

void FileOutput::replaceOnFirstWrite(bool written, WriteOutcome &outcome) {
    std::string error;
    if (!written || !sync(error)) {
        // A part of a batch (a full disk) is no recording to replace the
        // old one with: the old file stays, the temporary file goes.
        outcome.status = WriteOutcome::Status::Failed;
        if (written) outcome.error = error;
        outcome.accepted = 0;
        bytes_ = 0;
        keptOld_ = true;
        std::string ignored;
        closeHandle(ignored);
        removeCreated();
        temporary_.clear();
        return;
    }
    if (!replaceOld(error)) {
        outcome.status = WriteOutcome::Status::Failed;
        outcome.error = error;
    }
    temporary_.clear();  // moved, or kept: it holds the recording
}

WriteOutcome FileOutput::write(const std::uint8_t *data, std::size_t size) {
    WriteOutcome outcome;
    const bool written = put(data, size, outcome.accepted, outcome.error);
    bytes_ += outcome.accepted;
    if (!temporary_.empty()) {
        replaceOnFirstWrite(written, outcome);
        return outcome;
    }
    if (!written) outcome.status = WriteOutcome::Status::Failed;
    return outcome;
}

std::string FileOutput::writeFailure(const std::string &error, std::uint64_t writtenBytes) const {
    if (!keptOld_) return Output::writeFailure(error, writtenBytes);
    return "cannot write " + path_ + ": " + error + "; recording stopped before any of it was in the file, so " +
           path_ + " is kept as it was";
}

bool FileOutput::close(std::string &error) {
    // On stable storage before anything names it, and at the orderly end.
    if (!sync(error)) {
        std::string ignored;
        closeHandle(ignored);
        return false;
    }
    return closeHandle(error);
}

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
