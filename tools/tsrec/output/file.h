// The recording's file. Opening it is the first thing tsrec does, so an
// existing file or a folder that can't be written is refused before the
// device is touched. A regular file that is replaced (--force) keeps its old
// contents until the first byte of the new recording arrives: until then the
// bytes go to a temporary file beside it, which is then moved over it, so
// there is always one of the two. A file tsrec created, and the temporary
// file, are removed again when nothing was recorded.
#pragma once

#include "output/output.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

    ~FileOutput() override;
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    WriteOutcome write(const std::uint8_t *data, std::size_t size) override;
    bool close(std::string &error) override;
    // Closes and removes what this run created: the file, or the temporary
    // file of one it would have replaced.
    void discard() override;
    std::string destination() const override { return path_; }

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
    // Moves the temporary file over the old one.
    bool replaceOld(std::string &error);
    bool closeHandle(std::string &error);
    void removeCreated();

    std::string path_;
    std::string temporary_;  // empty unless an old file waits to be replaced
    std::unique_ptr<Handle> handle_;
    bool created_;
    std::uint64_t bytes_ = 0;
};

}  // namespace tsrec
