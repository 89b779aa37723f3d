// The recording's file. Opening it is the first thing tsrec does, so an
// existing file or a folder that can't be written is refused before the
// device is touched. A regular file that is replaced (--force) keeps its old
// contents until the new recording's first bytes are written whole and on
// stable storage: until then the bytes go to a temporary file beside it
// (NAME.tsrec-tmp), which is then moved over it, so there is always one of
// the two, after a crash or a power loss too; a first write that fails
// leaves the old file as it was. Temporary files of that name that a run
// which never ended left are removed when the next one opens the file. A
// file tsrec created, and the temporary file, are removed again when
// nothing was recorded. A regular file is flushed to stable storage when it
// closes (FlushFileBuffers, fsync), so what names it afterwards (a
// playlist, the summary) names bytes that are on the disk.
#pragma once

#include "output/output.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tsrec {

class FileOutput final : public Output {
public:
    // `path` is UTF-8. Without `replace`, an existing file is refused and
    // left untouched. An existing device or pipe is written in place.
    static Opening<FileOutput> open(const std::string &path, bool replace);
    // Something, file or not, has that name.
    static bool exists(const std::string &path);
    // The refusal of a name in the way without --force.
    static std::string existsMessage(const std::string &path);
    // Moves `from` over `to`, replacing it; false with `error` if not.
    static bool moveOver(const std::string &from, const std::string &to, std::string &error);
    // Writes `text` to a temporary file beside `path` and moves it over
    // `path`, so a reader finds the old text or the new, never half of it;
    // false with `error`, a message for the user, if not.
    static bool replaceWhole(const std::string &path, const std::string &text, std::string &error);
    // Removes a file; false with `error` if it could not be.
    static bool remove(const std::string &path, std::string &error);
    // Whether a file is flushed to stable storage as it closes, and a
    // replacing one before it takes the old one's place (on unless
    // --no-flush). For the whole process: tsrec makes one recording a run.
    static void setFlushing(bool on);

    ~FileOutput() override;
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    WriteOutcome write(const std::uint8_t *data, std::size_t size) override;
    bool close(std::string &error) override;
    // Closes and removes what this run created: the file, or the temporary
    // file of one it would have replaced.
    void discard() override;
    std::string destination() const override { return path_; }
    // The first write over an old file failed: that one is kept.
    std::string writeFailure(const std::string &error, std::uint64_t writtenBytes) const override;

    // This run created the file (none stood there before).
    bool created() const { return created_; }
    // Bytes the system took, a partial last write included.
    std::uint64_t bytes() const { return bytes_; }
    const std::string &path() const { return path_; }

private:
    struct Handle;
    FileOutput(std::string path, std::string temporary, std::unique_ptr<Handle> handle, bool created);
    // Writes it all; false with a message and the part that got in.
    bool put(const std::uint8_t *data, std::size_t size, std::size_t &accepted, std::string &error);
    // Flushes what was written to stable storage (a regular file only).
    bool sync(std::string &error);
    // The first write into the temporary file: the old file goes only once
    // it is whole and flushed; else the temporary file does.
    void replaceOnFirstWrite(bool written, WriteOutcome &outcome);
    // Removes the temporary files of `path` that runs which never ended
    // left (NAME.tsrec-tmp, NAME.tsrec-tmp1, ...); what it did, for the user.
    static std::vector<std::string> removeStaleTemporaries(const std::string &path);
    // Moves the temporary file over the old one.
    bool replaceOld(std::string &error);
    bool closeHandle(std::string &error);
    void removeCreated();

    std::string path_;
    std::string temporary_;  // empty unless an old file waits to be replaced
    std::unique_ptr<Handle> handle_;
    bool created_;
    std::uint64_t bytes_ = 0;
    bool keptOld_ = false;  // the first write over an old file failed, and left it
};

}  // namespace tsrec
