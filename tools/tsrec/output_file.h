// The recording's file. Opening it is the first thing tsrec does, so an
// existing file or a folder that can't be written is refused before the
// device is touched. A file that is replaced (--force) is emptied only when
// capture has started, so a run that fails earlier leaves it as it was; a
// file tsrec created is removed again when nothing was recorded into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tsrec {

// Where the writer thread puts the bytes; the file, or a stand-in in tests.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all of it or fails with a message a person can act on.
    virtual bool write(const std::uint8_t *data, std::size_t size, std::string &error) = 0;
};

class OutputFile final : public ByteSink {
public:
    enum class Status { Opened, Exists, Failed };
    struct Opening {
        Status status = Status::Failed;
        std::unique_ptr<OutputFile> file;
        std::string error;  // Failed: why, e.g. "Permission denied"
    };
    // `path` is UTF-8. Without `replace`, an existing file is refused and
    // left untouched.
    static Opening open(const std::string &path, bool replace);

    ~OutputFile() override;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool write(const std::uint8_t *data, std::size_t size, std::string &error) override;
    // Empties a file that existed before (a regular file; devices and pipes
    // are left alone). Call once, before the first write.
    bool truncate(std::string &error);
    bool close(std::string &error);
    // Closes and, when this run created the file, removes it.
    void discard();

    bool created() const { return created_; }
    const std::string &path() const { return path_; }

private:
    struct Handle;
    OutputFile(std::string path, std::unique_ptr<Handle> handle, bool created);

    std::string path_;
    std::unique_ptr<Handle> handle_;
    bool created_;
};

}  // namespace tsrec
