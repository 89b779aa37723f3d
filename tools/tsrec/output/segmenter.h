// Cuts a transport stream into files of about a given length. A cut goes at
// the first video random-access point (the random-access indicator on a
// packet of the PMT's video PID) at or after each multiple of the segment
// length of stream time (PTS), counted from the first picture of the
// recording, so the files last the length asked on average, as ffmpeg's
// segment and HLS muxers cut. Each file starts with PAT, PMT and that
// keyframe: where the encoder sent its PAT and PMT and nothing else
// between its latest PAT and the keyframe, the cut goes before that PAT
// and the files are the stream as it came; else the bytes up to the
// keyframe stay in the old file and the new one starts with copies of the
// latest PAT and PMT.
// To tell the two apart, the bytes from the latest PAT on are held back
// while only table packets follow it.
//
// The stream is outside input: lost sync, damaged tables or timestamps only
// move or prevent cuts; every byte fed comes out once, in order.
//
// PTS wrap at 2^33 ticks (26.5 hours), and a difference of two is only
// known up to half of that: the cut arithmetic runs on the pictures' time
// unwrapped into 64 bits (each PTS taken the short way from the one
// before), so a segment may be as long as the stream runs.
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
    // Table packets held back beyond this are written out; the cut then
    // gets copies of the tables instead.
    static constexpr std::size_t kHoldLimit = std::size_t{4} << 20;

    explicit Segmenter(double seconds);

    // False once the target has refused something; nothing is fed to it
    // after that.
    bool feed(const std::uint8_t *data, std::size_t size, SegmentTarget &target);
    // The end of the stream: what is held back is written.
    bool finish(SegmentTarget &target);

    // The stream starts afresh with the next bytes fed (a reconnect): its
    // first keyframe begins a new file, and its timestamps count anew.
    void restart();
    // --segment-at-clock: the wall clock now stands `seconds` past a
    // multiple of the segment length. Cuts are then counted from those
    // multiples instead of from the first picture.
    void setClockPhase(double seconds);

    std::uint64_t cuts() const { return cuts_; }
    std::uint64_t insertedTables() const { return insertedTables_; }
    // How long the current file plays, in seconds of stream time: from its
    // first picture to the end of its last one. While a cut is made (inside
    // SegmentTarget::cut), that of the file just ended. 0 without timestamps.
    double fileSeconds() const;

private:
    bool packet(const std::uint8_t *p, SegmentTarget &target);
    // `time`: the picture's PTS unwrapped (see unwrap()).
    bool keyframe(std::int64_t time, SegmentTarget &target);
    void picture(std::int64_t time, std::uint64_t pts);
    // A picture's PTS as a time on from the latest picture's.
    std::int64_t unwrap(std::uint64_t pts) const;
    bool emit(const std::uint8_t *data, std::size_t size, SegmentTarget &target);
    bool release(SegmentTarget &target);
    // The target refused: always false.
    bool refused();
    // Where the cuts count from at a keyframe at `time` that starts them afresh.
    std::int64_t firstDue(std::int64_t time) const;

    std::int64_t ticks_;  // the segment length in 90 kHz ticks
    ProgramTables tables_;
    std::vector<std::uint8_t> carry_;  // the start of a packet split across feeds
    std::vector<std::uint8_t> held_;   // from the latest PAT on, while holding
    bool holding_ = false;
    bool heldPmt_ = false;         // a PMT is among the held bytes
    std::uint64_t fileBytes_ = 0;  // stream bytes in the current file
    // Times below are unwrapped PTS.
    std::optional<std::int64_t> due_;      // from which a keyframe ends the file
    std::optional<std::int64_t> lastKey_;  // of the latest keyframe looked at
    // The current file's pictures: the first, and how far the latest reach.
    std::optional<std::int64_t> fileStart_;
    std::int64_t fileEnd_ = 0;              // ticks after fileStart_
    std::int64_t frameTicks_ = 0;           // the shortest step between pictures seen
    std::optional<std::int64_t> lastTime_;  // of the latest picture
    std::uint64_t lastPts_ = 0;             // its PTS as sent
    std::uint64_t cuts_ = 0;
    std::uint64_t insertedTables_ = 0;
    bool failed_ = false;
    bool restart_ = false;               // restart() came and no keyframe since
    std::optional<std::int64_t> phase_;  // ticks past a wall-clock multiple, now
};

}  // namespace tsrec
