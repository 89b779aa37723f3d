// The HLS playlist of a segmented recording (-o NAME.m3u8): rewritten as
// each segment closes, to a temporary name moved over the old one, so a
// player reading it never sees half a file. The segments are named in it
// as they stand beside it (as URIs: `#`, `%` and the like percent-encoded),
// so it is served with them from one folder.
//
// A player that read the list just before an entry left it may still ask
// for that segment, for as long as it takes to play the list it read: a
// segment stays wanted, after its entry left, for its own length plus that
// of the longest list that named it (RFC 8216, 6.2.2). The playlist keeps
// that time for each entry that left, counted in stream time (the lengths
// of the segments added since), so a file is deleted only once it passed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

struct HlsSettings {
    unsigned listSize = 0;         // entries kept; 0 keeps all
    bool deleteOld = false;        // the recording removes the files of entries that leave the list
    bool programDateTime = false;  // #EXT-X-PROGRAM-DATE-TIME on every segment
};

class HlsPlaylist {
public:
    // Is `path` a playlist name (.m3u8, any case)?
    static bool isPlaylist(const std::string &path);
    // What makes `path` unusable as a playlist whose segments are named
    // from it: empty when nothing does. Checked before anything is opened.
    static std::string nameProblem(const std::string &path);
    // The segment pattern beside a playlist: live.m3u8 gives live-%05d.ts
    // (a % of the name doubled, so the pattern has one counter).
    static std::string segmentPattern(const std::string &path);

    // A live list of `listSize` entries of about `segmentSeconds` each must
    // last three target durations (RFC 8216, 6.2.2): empty when it does,
    // else what says it does not and the smallest size that does.
    static std::string listLengthProblem(unsigned listSize, double segmentSeconds, unsigned targetSeconds);

    HlsPlaylist(std::string path, HlsSettings settings);

    // A segment closed: `file` as written (its folder is the playlist's),
    // `seconds` how long it plays. Rewrites the playlist; with `ended`, as
    // the complete list. False with `error` when it cannot be written.
    bool add(const std::string &file, double seconds, bool ended, std::string &error);

    // The target duration stays what it is first set to for the playlist's
    // life (RFC 8216, 6.2.1): set before the first add(), or by it (the
    // first segment rounded up), or by resume(). Later calls change nothing.
    void fixTarget(unsigned seconds);
    std::optional<unsigned> target() const;

    struct Entry {
        std::string file;  // as written, folder and all
        double seconds = 0;
        double longestList = 0;      // the length of the longest list that named it
        bool discontinuity = false;  // the stream starts afresh with it (#EXT-X-DISCONTINUITY)
        // The wall-clock time of its first picture, in ms since 1970 (UTC).
        std::optional<std::int64_t> programDateTime;
    };
    // The playlist's text. `discontinuities`: those that left the list
    // (#EXT-X-DISCONTINUITY-SEQUENCE, written once there are any).
    // `independent`: every segment starts with a keyframe (#EXT-X-INDEPENDENT-SEGMENTS).
    static std::string render(const std::deque<Entry> &entries, std::uint64_t sequence, unsigned targetSeconds,
                              bool ended, std::uint64_t discontinuities = 0, bool independent = true);

    // An earlier run's playlist taken up again (--continue): its entries
    // stay listed, numbered as added from 0 after `leftBefore` segments that
    // left its list and may still be on disk, and its media and
    // discontinuity sequences go on. The next segment added starts afresh.
    struct Resumed {
        std::deque<Entry> entries;
        std::uint64_t sequence = 0;
        std::uint64_t discontinuities = 0;
        unsigned targetSeconds = 1;
        std::size_t leftBefore = 0;
    };
    void resume(Resumed resumed);
    // The stream starts afresh with the next segment added (a reconnect).
    void discontinuity() { discontinuityNext_ = true; }
    // A segment starts without a keyframe (cut at the target duration):
    // the playlist no longer says each one can be played on its own.
    void dependentSegment() { independent_ = false; }
    // The wall clock of the program date times, in ms since 1970 (UTC);
    // the system's unless a test sets another.
    void setWallClock(std::int64_t (*now)()) { wallClock_ = now; }
    // "2027-01-04T14:17:08.123Z"
    static std::string dateTimeText(std::int64_t milliseconds);
    // The inverse, for playlists read back; none for another form.
    static std::optional<std::int64_t> parseDateTime(const std::string &text);

    const std::string &path() const { return path_; }
    const HlsSettings &settings() const { return settings_; }
    // The entries of the playlist on disk, as the last write that worked
    // left it; none before one did.
    std::optional<std::size_t> written() const { return written_; }
    // The media sequence: the entries that left the list so far, an
    // earlier run's (resume()) included.
    std::uint64_t sequence() const { return sequence_; }

    // Segments are numbered as added, from 0 (after those resume() names). Those whose entries left the
    // list and whose time a player may still ask for them has passed since,
    // in the order they became free; each is given once.
    std::vector<std::uint64_t> takeExpired();
    // Those whose entries left and that a player may still ask for.
    std::vector<std::uint64_t> leaving() const;

private:
    bool write(bool ended, std::string &error);

    struct Leaving {
        std::uint64_t number;
        double until;  // stream time from which no player asks for it
    };

    std::string path_;
    HlsSettings settings_;
    std::deque<Entry> entries_;
    std::uint64_t sequence_ = 0;  // of the first entry
    std::uint64_t number_ = 0;    // of the first entry, as added
    std::uint64_t discontinuities_ = 0;
    bool discontinuityNext_ = false;
    unsigned targetSeconds_ = 1;
    bool targetFixed_ = false;
    bool independent_ = true;
    double streamSeconds_ = 0;      // the lengths of all segments added
    std::vector<Leaving> leaving_;  // in the order they left
    std::optional<std::size_t> written_;
    std::int64_t (*wallClock_)();
    // The program date times of a span without a break: where its first
    // segment began on the wall clock, and the stream time since.
    std::optional<std::int64_t> spanStart_;
    double spanSeconds_ = 0;
};

}  // namespace tsrec
