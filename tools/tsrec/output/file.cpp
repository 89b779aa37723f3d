#include "output/file.h"

#include "output/system.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <utility>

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

struct FileOutput::Handle {
    std::intptr_t file = sys::kNoHandle;
    bool disk = false;  // a file on a disk, not a device or a pipe
};

Opening<FileOutput> FileOutput::open(const std::string &path, bool replace) {
    Opening<FileOutput> opening;
    if (sys::isFolder(path)) {
        opening.error = cannotWrite(path, "it is a folder");
        return opening;
    }
    sys::Opened file = sys::createNew(path);
    std::string temporary;
    bool created = true;
    if (file.handle == sys::kNoHandle && file.existed) {
        if (!replace) {
            opening.error = existsMessage(path);
            return opening;
        }
        created = false;
        // Opened to learn whether it may be written, and what it is; a
        // device or a pipe is written as it is.
        file = sys::openExisting(path);
        if (file.handle != sys::kNoHandle && file.regular) {
            const unsigned mode = file.mode;
            std::string ignored;
            sys::close(file.handle, ignored);
            opening.notes = removeStaleTemporaries(path);
            for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
                temporary = temporaryName(path, attempt);
                file = sys::createNew(temporary);
                if (file.handle != sys::kNoHandle || !file.existed) break;
            }
            if (file.handle != sys::kNoHandle) sys::setMode(file.handle, mode);
        }
    }
    if (file.handle == sys::kNoHandle) {
        opening.error = cannotWrite(path, file.error);
        return opening;
    }
    auto handle = std::make_unique<Handle>();
    handle->file = file.handle;
    handle->disk = file.regular;
    opening.output.reset(new FileOutput(path, temporary, std::move(handle), created));
    return opening;
}

bool FileOutput::exists(const std::string &path) { return sys::exists(path); }

bool FileOutput::put(const std::uint8_t *data, std::size_t size, std::size_t &accepted, std::string &error) {
    accepted = 0;
    while (size > 0) {
        std::size_t written = 0;
        const sys::Wrote wrote = sys::writeSome(handle_->file, data, size, written, error);
        accepted += written;
        if (wrote != sys::Wrote::Some) return false;
        if (written == 0) {
            error = sys::diskFull();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool FileOutput::moveOver(const std::string &from, const std::string &to, std::string &error) {
    return sys::moveOver(from, to, error);
}

bool FileOutput::remove(const std::string &path, std::string &error) { return sys::remove(path, error); }

bool FileOutput::sync(std::string &error) {
    if (!flushing || handle_->file == sys::kNoHandle || !handle_->disk) return true;
    return sys::flush(handle_->file, error);
}

bool FileOutput::replaceOld(std::string &error) {
    std::string reason;
    if (!sys::moveOver(temporary_, path_, reason)) {
        error = "the old file could not be replaced (" + reason + "); the recording is in " + temporary_;
        return false;
    }
    return true;
}

bool FileOutput::closeHandle(std::string &error) {
    if (handle_->file == sys::kNoHandle) return true;
    const std::intptr_t file = std::exchange(handle_->file, sys::kNoHandle);
    return sys::close(file, error);
}

void FileOutput::removeCreated() {
    std::string ignored;
    if (!temporary_.empty()) {
        sys::remove(temporary_, ignored);
    } else if (created_) {
        sys::remove(path_, ignored);
    }
}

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
