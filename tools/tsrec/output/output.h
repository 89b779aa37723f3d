// Where the recording goes: a file, standard output, a UDP destination or a
// series of segment files. The writer thread drives it; the queue, the
// progress line, the stream check and the summary don't care which it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tsrec {

struct WriteOutcome {
    enum class Status {
        Written,     // all of it
        Failed,      // a write error; the recording stops
        ReaderGone,  // the reader went away (a closed pipe); the recording ends in order
    };
    Status status = Status::Written;
    // How much of it the destination holds: all when written, else the part
    // a failed write still got in (a full disk takes what fits).
    std::size_t accepted = 0;
    std::string error;  // Failed: a message a person can act on
    // Failed: bytes taken earlier and held for sending later, which the
    // failure loses.
    std::size_t lost = 0;
};

// An output that holds bytes sends what is due within this much of now: a
// wait ends no finer than the system's timer.
constexpr std::chrono::milliseconds kSendAhead{1};

class Output {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~Output() = default;

    // Writer thread.
    virtual WriteOutcome write(const std::uint8_t *data, std::size_t size) = 0;
    // The same, for an output that sends by the stream's clock: `arrived`
    // is when the bytes came from the device.
    virtual WriteOutcome write(const std::uint8_t *data, std::size_t size, Clock::time_point /*arrived*/) {
        return write(data, size);
    }
    // Writer thread, for an output that holds bytes to send later: when the
    // next is due (none: it waits for bytes), and sending what is due by
    // `now`.
    virtual std::optional<Clock::time_point> nextSend() const { return std::nullopt; }
    virtual WriteOutcome sendDue(Clock::time_point /*now*/) { return {}; }
    // Writer thread: no more bytes will come, so what is held is due too.
    virtual void endOfStream() {}
    // Writer thread, between two writes: the stream starts afresh with the
    // next one (the device came back after a reconnect).
    virtual void streamBreak() {}
    // Any thread: warnings the output has for the user since the last call.
    virtual std::vector<std::string> takeWarnings() { return {}; }

    // Main thread, after the last write: flushes and lets go.
    virtual bool close(std::string &error) = 0;
    // Nothing was recorded: leaves things as they were before the run.
    virtual void discard() = 0;

    // For the summary: where the stream went, and who was slow when the
    // queue overflowed ("the disk").
    virtual std::string destination() const = 0;
    virtual std::string slowPart() const { return "the disk"; }
    // Any thread: the file being written now (--status); with segments the
    // current one.
    virtual std::string currentFile() const { return destination(); }
    // Whether someone takes the stream in as it comes (a pipe, the network):
    // batches then leave the library within a bound instead of when full.
    virtual bool live() const { return false; }
    // Whether someone reads it as it grows, so that batches should leave
    // the library within a bound instead of when full: a live output, or
    // files a player fetches as they close (HLS).
    virtual bool watched() const { return live(); }
    // Main thread, before the capture starts: the library will hand batches
    // on up to `latencyMs` late. An output that waits on its own clock fits
    // itself to that; what it says of it, once (empty: nothing).
    virtual std::string coverLatency(std::int32_t /*latencyMs*/) { return {}; }
    // The message after a write error that stopped the recording.
    virtual std::string writeFailure(const std::string &error, std::uint64_t writtenBytes) const {
        return "cannot write " + destination() + ": " + error + "; recording stopped, the " +
               std::to_string(writtenBytes) + " bytes before the error are in the file";
    }
    // Lines of the output's own for the summary, each ending in '\n'.
    virtual std::string summaryDetails() const { return {}; }
};

// What opening an output gives: the output, or, when there is none, the
// message for the user. `T` is the kind asked for; an opening of a file or
// of UDP converts to one of any output.
template <class T = Output>
struct Opening {
    std::unique_ptr<T> output;
    std::string error;               // no output: the message for the user
    std::vector<std::string> notes;  // an output: what the user is told of how it was opened

    Opening() = default;
    template <class U>
    Opening(Opening<U> &&other)  // NOLINT(google-explicit-constructor): a narrower opening is one of any output
        : output(std::move(other.output)), error(std::move(other.error)), notes(std::move(other.notes)) {}
};

}  // namespace tsrec
