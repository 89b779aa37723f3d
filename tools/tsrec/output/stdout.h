// The stream written to standard output (-o -), for a player or another
// program reading a pipe. Written straight to the system handle, so there
// is no text mode and no newline translation. A reader that goes away (the
// player quit) ends the recording in order, as Ctrl+C does.
#pragma once

#include "output/output.h"

#include <cstdint>
#include <string>

namespace tsrec {

class StdoutOutput final : public Output {
public:
    // `handle`: a HANDLE on Windows, a file descriptor elsewhere. It stays
    // open; the process's standard output is not this object's to close.
    explicit StdoutOutput(std::intptr_t handle) : handle_(handle) {}

    // A terminal shows a stream as noise and may take escape codes from it:
    // the stream goes only to a pipe or a file.
    static bool isTerminal(std::intptr_t handle);
    // Why `handle` cannot take the stream, found before anything is
    // recorded: closed (started with >&-), or the full device where the
    // system tells it apart. Empty when nothing is known against it.
    static std::string unusable(std::intptr_t handle);

    WriteOutcome write(const std::uint8_t *data, std::size_t size) override;
    bool close(std::string &) override { return true; }
    void discard() override {}
    std::string destination() const override { return "standard output"; }
    std::string slowPart() const override { return "the reader of standard output"; }
    bool live() const override { return true; }
    std::string writeFailure(const std::string &error, std::uint64_t writtenBytes) const override;

private:
    std::intptr_t handle_;
};

}  // namespace tsrec
