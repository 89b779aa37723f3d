// Cuts a transport stream into files of about a given length without
// changing a byte of it. A cut goes at the first video random-access point
// (the random-access indicator on a packet of the PMT's video PID) whose
// PTS is the segment length or more after the start of the current file,
// right before the PAT the encoder sent in front of that keyframe, so each
// file starts with PAT, PMT and a keyframe. To place it there, the bytes
// from the latest PAT on are held back until it is known whether a keyframe
// that ends the segment follows. Only when no PAT came since the previous
// cut are copies of the latest PAT and PMT put at the start of the new file.
//
// The stream is outside input: lost sync, damaged tables or timestamps only
// move or prevent cuts; every byte fed comes out once, in order.
#pragma once

#include "output/program_tables.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tsrec {

// Where the segmenter puts what it is fed.
class SegmentTarget {
public:
    // Bytes of the stream, for the current file. False stops the segmenter.
    virtual bool write(const std::uint8_t *data, std::size_t size) = 0;
    // The next file begins. `tables`: copies of PAT and PMT packets to put
    // at its start, not part of the stream (often empty).
    virtual bool cut(const std::vector<std::uint8_t> &tables) = 0;

protected:
    ~SegmentTarget() = default;
};

class Segmenter {
public:
    // Bytes held back beyond this are written out; the cut then gets copies
    // of the tables instead.
    static constexpr std::size_t kHoldLimit = std::size_t{4} << 20;

    explicit Segmenter(double seconds);

    // False once the target has refused something; nothing is fed to it
    // after that.
    bool feed(const std::uint8_t *data, std::size_t size, SegmentTarget &target);
    // The end of the stream: what is held back is written.
    bool finish(SegmentTarget &target);

    std::uint64_t cuts() const { return cuts_; }
    std::uint64_t insertedTables() const { return insertedTables_; }

private:
    bool packet(const std::uint8_t *p, SegmentTarget &target);
    bool keyframe(std::uint64_t pts, SegmentTarget &target);
    bool emit(const std::uint8_t *data, std::size_t size, SegmentTarget &target);
    bool release(SegmentTarget &target);
    // The target refused: always false.
    bool refused();

    std::uint64_t ticks_;  // the segment length in 90 kHz ticks
    ProgramTables tables_;
    std::vector<std::uint8_t> carry_;  // the start of a packet split across feeds
    std::vector<std::uint8_t> held_;   // from the latest PAT on, while holding
    bool holding_ = false;
    std::uint64_t fileBytes_ = 0;  // stream bytes in the current file
    std::optional<std::uint64_t> segmentStart_;
    std::uint64_t cuts_ = 0;
    std::uint64_t insertedTables_ = 0;
    bool failed_ = false;
};

}  // namespace tsrec
