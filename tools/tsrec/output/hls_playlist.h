// The HLS playlist of a segmented recording (-o NAME.m3u8): rewritten as
// each segment closes, to a temporary name moved over the old one, so a
// player reading it never sees half a file. The segments are named in it
// as they stand beside it, so it is served with them from one folder.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace tsrec {

struct HlsSettings {
    unsigned listSize = 0;   // entries kept; 0 keeps all
    bool deleteOld = false;  // the recording removes the files of entries that leave the list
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

    HlsPlaylist(std::string path, HlsSettings settings);

    // A segment closed: `file` as written (its folder is the playlist's),
    // `seconds` how long it plays. Rewrites the playlist; with `ended`, as
    // the complete list. False with `error` when it cannot be written.
    bool add(const std::string &file, double seconds, bool ended, std::string &error);

    struct Entry {
        std::string file;  // as written, folder and all
        double seconds = 0;
    };
    // The playlist's text.
    static std::string render(const std::deque<Entry> &entries, std::uint64_t sequence, unsigned targetSeconds,
                              bool ended);

    const std::string &path() const { return path_; }
    const HlsSettings &settings() const { return settings_; }
    std::size_t entries() const { return entries_.size(); }
    // Entries that left the list so far (the media sequence): the first
    // that many segments added.
    std::uint64_t sequence() const { return sequence_; }

private:
    bool write(bool ended, std::string &error);

    std::string path_;
    HlsSettings settings_;
    std::deque<Entry> entries_;
    std::uint64_t sequence_ = 0;  // of the first entry
    unsigned targetSeconds_ = 1;
};

}  // namespace tsrec
