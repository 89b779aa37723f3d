// A recording cut into files (--segment): the segmenter decides where, and
// each file is opened through FileOutput when its turn comes, so --force
// and the rules for an existing file hold for every one of them.
#pragma once

#include "output/file.h"
#include "output/hls_playlist.h"
#include "output/output.h"
#include "output/segment_pattern.h"
#include "output/segmenter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

// Where a series starts: --segment-start, or --continue after an earlier run.
struct SeriesStart {
    unsigned long long first = 0;  // the number of this run's first file
    // --continue: the earlier run's files, which the playlist (resumed
    // already) numbers before this run's, and which are the series' own.
    std::vector<std::string> carried;
    bool continuing = false;
};

class SegmentedOutput final : public Output {
public:
    // Opens the first file at once, so a name in the way is refused before
    // the device is touched; so are those of the later files a recording
    // of `recordSeconds` can reach (without it, the first 10000), unless
    // `replace`. `wrap`: file numbers run 0 to wrap - 1, then again from 0
    // (the run's own files replaced). `playlist`: the HLS playlist to keep
    // beside the files, refused as a file is when it exists.
    static Opening<SegmentedOutput> open(const SegmentPattern &pattern, double seconds, bool replace,
                                         std::optional<double> recordSeconds = std::nullopt,
                                         std::optional<unsigned> wrap = std::nullopt,
                                         std::unique_ptr<HlsPlaylist> playlist = nullptr, SeriesStart start = {},
                                         bool atClock = false);

    WriteOutcome write(const std::uint8_t *data, std::size_t size) override;
    // The bytes the segmenter holds back (tables before a possible cut, the
    // start of a packet) count as taken when write() gets them; at the end
    // of the stream they are written here, on the writer thread, so a
    // failure then is told as any other write's, those bytes as lost.
    void endOfStream() override;
    // The first keyframe after it begins a file, marked in the playlist
    // as a discontinuity.
    void streamBreak() override;
    std::optional<Clock::time_point> nextSend() const override;
    WriteOutcome sendDue(Clock::time_point now) override;
    bool close(std::string &error) override;
    void discard() override;
    std::string destination() const override;
    std::string currentFile() const override;
    std::string writeFailure(const std::string &error, std::uint64_t writtenBytes) const override;
    std::string summaryDetails() const override;
    std::vector<std::string> takeWarnings() override;
    // A player fetches each segment as the playlist names it.
    bool watched() const override { return playlist_ != nullptr; }

    struct File {
        std::string name;
        std::uint64_t bytes = 0;
        enum class Fate {
            Kept,      // on disk (a removal that failed leaves it there too)
            Deleted,   // removed after it left the playlist (--hls-delete)
            Replaced,  // a later file of its number took its place (--segment-wrap)
        };
        Fate fate = Fate::Kept;
    };
    // Every file the recording made, in order, and what became of it.
    std::vector<File> files() const;

private:
    // What the segmenter writes to: the current file. The segmenter knows
    // nothing of files, so it is tested and fuzzed on memory alone; this
    // adaptor is its way into them. It is a class of its own because
    // SegmentTarget::write (a flag) and Output::write (an outcome) take the
    // same arguments, so one class cannot be both.
    class Target final : public SegmentTarget {
    public:
        explicit Target(SegmentedOutput &output) : output_(output) {}
        bool write(const std::uint8_t *data, std::size_t size) override;
        bool cut(const std::vector<std::uint8_t> &tables) override;

    private:
        SegmentedOutput &output_;
    };

    SegmentedOutput(SegmentPattern pattern, double seconds, bool replace, std::unique_ptr<FileOutput> first,
                    std::optional<unsigned> wrap, std::unique_ptr<HlsPlaylist> playlist, SeriesStart start,
                    bool atClock);
    // The file-name number of this run's file `index`.
    unsigned long long number(std::size_t index) const;
    // The file the playlist numbers `number` (see HlsPlaylist::takeExpired),
    // an earlier run's or this one's; null past them.
    const File *listed(std::uint64_t number) const;
    File *listed(std::uint64_t number) {
        return const_cast<File *>(static_cast<const SegmentedOutput *>(this)->listed(number));
    }
    // Collects what goes into the current file; flush() writes it, once
    // per batch and before each cut, so a file is not written packet by
    // packet.
    void put(const std::uint8_t *data, std::size_t size, bool stream);
    bool flush();
    bool next();
    // A write failed: what it says, with the bytes given back as taken
    // earlier that never reached a file.
    WriteOutcome failure(std::size_t size);
    // Names the files of an earlier series that --force left after the last one.
    void noteLeftovers();
    // Adds the file just closed to the playlist, and with --hls-delete
    // removes those whose entries left it long enough ago.
    bool list(const std::string &file, bool ended, std::string &error);
    void warn(std::string text);
    // The playlist's target duration, once fixed, caps the segments.
    void limitToTarget();

    SegmentPattern pattern_;
    double seconds_;  // --segment
    bool replace_;
    Segmenter segmenter_;
    Target target_{*this};
    std::unique_ptr<FileOutput> current_;
    std::vector<std::uint8_t> buffer_;
    std::size_t bufferedTables_ = 0;  // copies of tables at the buffer's start
    std::vector<File> closed_;
    std::vector<File> carried_;  // --continue: the earlier run's, as the playlist numbers them
    unsigned long long first_ = 0;
    bool atClock_ = false;
    bool breakPending_ = false;  // the next cut is a stream break's
    mutable std::mutex currentMutex_;
    std::string currentName_;        // current_'s path, for other threads
    std::uint64_t streamBytes_ = 0;  // of the stream in the files, copies of tables left out
    std::uint64_t tableBytes_ = 0;   // of the copies of tables in the files
    std::uint64_t reported_ = 0;     // given back as accepted by write()
    std::string error_;              // why the last put or cut failed
    bool failed_ = false;            // a write failed: nothing more goes to the files
    bool ending_ = false;            // endOfStream() came and the held bytes wait for sendDue()
    std::optional<unsigned> wrap_;
    // Written on the writer thread (a removal failed) and on the main one
    // (after close), taken on the main one.
    mutable std::mutex warningsMutex_;
    std::vector<std::string> warnings_;
    std::unique_ptr<HlsPlaylist> playlist_;
    std::size_t undeletable_ = 0;   // files whose removal failed
    bool reusedEarly_ = false;      // a wrap reused a file a player may still fetch (warned of)
    bool overTarget_ = false;       // a segment outgrew the target duration (warned of)
    std::string firstUndeletable_;  // "name: why"
};

}  // namespace tsrec
