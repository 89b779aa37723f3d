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
// A jump in the pictures' timestamps (more than a second, or five frames
// at a low rate, forward or back between two pictures) starts the stream's
// time afresh: the file ends there, so no file spans it and its length is
// that of its own pictures. With cutAnywhere() the new file begins with
// the first picture after the jump, keyframe or not; otherwise with the
// first keyframe after it, as after restart().
//
// A limit (limit()) caps every file's length: a picture that would carry
// the file past it begins a new file, keyframe or not, the lengths then
// tiling the stream's time.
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

    // HLS: a timestamp jump begins a file at once (see above).
    void cutAnywhere() { cutAnywhere_ = true; }
    // No file longer than `seconds` from now on (a playlist's target duration).
    void limit(double seconds);
    // The longest file the cuts can make while keyframes come as far apart
    // as the longest interval seen so far: one starts at or after a multiple
    // of the length and ends at the first keyframe at or after the next one,
    // so less than the length plus that interval; at least the longest file
    // made so far. Where no interval is seen yet, the current file's length
    // stands for it.
    double longestFileSeconds() const;

    std::uint64_t cuts() const { return cuts_; }
    // Cuts the length's rhythm did not make: at the limit, or at a jump.
    std::uint64_t forcedCuts() const { return forcedCuts_; }
    // Inside SegmentTarget::cut: whether the new file begins after a jump in
    // the timestamps (a discontinuity).
    bool cutIsJump() const { return cutIsJump_; }
    // Inside SegmentTarget::cut: whether the new file begins with a keyframe.
    bool cutAtKeyframe() const { return cutAtKeyframe_; }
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
    // Whether a picture at `time` is a jump from the latest picture.
    bool isJump(std::int64_t time) const;
    // Whether a picture at `time` would carry the current file past the limit.
    bool overLimit(std::int64_t time) const;
    // Ends the current file before the packet at hand: with the encoder's
    // PAT and PMT when only they came since its latest PAT, else copies.
    bool cutBefore(SegmentTarget &target);
    // A cut away from a keyframe: the new file's time starts at `start`.
    bool forceCut(std::int64_t start, bool jump, bool keyframe, SegmentTarget &target);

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
    bool cutAnywhere_ = false;
    std::optional<std::int64_t> limit_;  // ticks
    std::int64_t longestKeyGap_ = 0;     // between two keyframes of one span
    std::int64_t longestFile_ = 0;       // ticks, of the files ended so far
    std::uint64_t forcedCuts_ = 0;
    bool cutIsJump_ = false;
    bool cutAtKeyframe_ = true;
    bool jumpCut_ = false;  // the next keyframe's cut is a jump's (without cutAnywhere)
};

}  // namespace tsrec
