// Holds back the end of the stream that may belong to unfinished frames, so
// a recording stopped at any moment ends on whole PES packets and decodes
// without errors. Bytes are released once a later point proves them whole:
// the start of the next PES on a stream whose PES packets have no length
// (video, as a rule) while every PES with a length (audio) is complete. At
// the end, what is still held is left out and counted.
//
// A stream that loses sync, or one with nothing held back for long, is
// passed on as it comes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsrec {

class CleanEnd {
public:
    // More than this held back (frames too large to be frames) is released.
    explicit CleanEnd(std::size_t maxHeldBytes = std::size_t{16} << 20);

    // Takes a batch and appends to `release` the bytes that may be written.
    void push(const std::uint8_t *data, std::size_t size, std::vector<std::uint8_t> &release);
    // The end of the recording: appends what is whole to `release` and
    // returns how many bytes were left out.
    std::size_t finish(std::vector<std::uint8_t> &release);
    // Bytes taken and not yet released.
    std::size_t held() const { return held_.size(); }

private:
    enum class Kind : std::uint8_t { Unknown, Other, Bounded, Unbounded };
    struct Pid {
        Kind kind = Kind::Unknown;
        std::int64_t remaining = 0;  // Bounded: bytes of the PES still to come
    };

    // Reads the packet at held_[offset]; true when the stream may end right
    // before it.
    bool cleanBefore(const std::uint8_t *p);
    void releaseUpTo(std::size_t offset, std::vector<std::uint8_t> &release);
    void setKind(Pid &pid, Kind kind);

    std::size_t maxHeld_;
    bool passThrough_ = false;
    std::vector<std::uint8_t> held_;
    std::size_t scanned_ = 0;  // packets of held_ already read, in bytes
    std::array<Pid, 8192> pids_{};
    int openBounded_ = 0;  // bounded PES packets not yet complete
    int unboundedPids_ = 0;
};

}  // namespace tsrec
