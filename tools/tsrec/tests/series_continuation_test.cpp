#include "output/series_continuation.h"
#include "output/open.h"
#include "output/segment_pattern.h"
#include "output/segmenter.h"
#include "output/segments.h"

#include "looped_sample.h"
#include "packet.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tsrec {
namespace {

using test::loopedSample;
using test::readFile;
using test::TempFolder;
using test::writeFile;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_yday = 3;
    return when;
}

// The date and time stand beside the counter, and a name read back gives
// the counter it was made with; names the pattern does not make give none.
TEST(SegmentPattern, NamesFilesWithTheDateAndTimeAndReadsTheirCounterBack) {
    struct Case {
        const char *pattern;
        unsigned long long index;
        const char *name;
    };
    const std::tm when = at(2027, 1, 4, 9, 5, 7);
    const Case cases[] = {
        {"rec-%F-%H%M%S-%03d.ts", 12, "rec-2027-01-04-090507-012.ts"},
        {"day/%Y%m-%j-%d.ts", 3, "day/202701-004-3.ts"},  // a folder, the date in the name
        {"n-%y%m-%H%M-%d.ts", 7, "n-2701-0905-7.ts"},
        {"%%Y-%S-%5d.ts", 42, "%Y-07-   42.ts"},
    };
    for (const Case &c : cases) {
        std::string error;
        const std::optional<SegmentPattern> pattern = SegmentPattern::parse(c.pattern, error);
        ASSERT_TRUE(pattern) << c.pattern << ": " << error;
        EXPECT_TRUE(pattern->hasClock());
        EXPECT_EQ(pattern->name(c.index, when), c.name) << c.pattern;
        const std::string name = c.name;
        const std::string file = name.substr(name.find_last_of('/') + 1);
        EXPECT_EQ(pattern->indexOf(file), c.index) << c.pattern;
    }
    std::string error;
    const std::optional<SegmentPattern> plain = SegmentPattern::parse("rec-%03d.ts", error);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->hasClock());
    EXPECT_EQ(plain->indexOf("rec-007.ts"), 7u);
    EXPECT_EQ(plain->indexOf("rec-1234.ts"), 1234u);
    for (const char *other : {"rec-7.ts", "rec-007.ts.tsrec-tmp", "rec-.ts", "xrec-007.ts", "rec-0a7.ts"})
        EXPECT_FALSE(plain->indexOf(other)) << other;
    const std::optional<SegmentPattern> dated = SegmentPattern::parse("r-%F-%d.ts", error);
    ASSERT_TRUE(dated);
    EXPECT_FALSE(dated->indexOf("r-2027-13x04-1.ts"));
    EXPECT_FALSE(dated->indexOf("r-2027-1-04-1.ts"));

    EXPECT_FALSE(SegmentPattern::parse("%Y/rec-%d.ts", error));
    EXPECT_TRUE(contains(error, "has the date or time in its folder")) << error;
    EXPECT_FALSE(SegmentPattern::parse("rec-%H.ts", error));
    EXPECT_TRUE(contains(error, "has no counter")) << error;
    EXPECT_FALSE(SegmentPattern::parse("rec-%T-%d.ts", error));  // its colons can't be in a Windows name
    EXPECT_TRUE(contains(error, "has %T: only one counter")) << error;
}

// A plain series goes on after its highest file, and one with a gap is no
// series to go on from.
TEST(SeriesContinuation, GoesOnAfterTheHighestFileAndRefusesAGap) {
    TempFolder folder;
    std::string error;
    const std::optional<SegmentPattern> pattern = SegmentPattern::parse(folder.file("s-%03d.ts"), error);
    ASSERT_TRUE(pattern);
    std::optional<Continuation> none = continueSeries(*pattern, nullptr, 5, error);
    ASSERT_TRUE(none) << error;
    EXPECT_EQ(none->next, 5u) << "no series yet: it starts at --segment-start";
    EXPECT_TRUE(none->notes.empty());

    for (const char *name : {"s-002.ts", "s-003.ts", "s-004.ts", "other.ts", "s-4.ts"})
        writeFile(folder.file(name), "x");
    std::optional<Continuation> next = continueSeries(*pattern, nullptr, 0, error);
    ASSERT_TRUE(next) << error;
    EXPECT_EQ(next->next, 5u);
    ASSERT_EQ(next->notes.size(), 1u);
    EXPECT_TRUE(contains(next->notes[0], "after " + folder.file("s-002.ts") + " to " + folder.file("s-004.ts")))
        << next->notes[0];

    writeFile(folder.file("s-007.ts"), "x");
    EXPECT_FALSE(continueSeries(*pattern, nullptr, 0, error));
    EXPECT_TRUE(
        contains(error, "file 5 is missing between " + folder.file("s-004.ts") + " and " + folder.file("s-007.ts")))
        << error;
    EXPECT_TRUE(contains(error, "nothing was changed")) << error;
}

// Feeds `seconds` of the device's stream to `output` in batches; `middle`
// runs halfway.
void feed(Output &output, const std::vector<std::uint8_t> &stream) {
    for (std::size_t at = 0; at < stream.size(); at += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, stream.size() - at);
        ASSERT_EQ(output.write(stream.data() + at, n).status, WriteOutcome::Status::Written);
    }
}

struct Listing {
    std::vector<std::string> lines;  // every line
    std::vector<std::string> files;
    std::size_t discontinuities = 0;
    std::size_t ends = 0;
    std::string sequence;
};

Listing listing(const std::string &path) {
    Listing result;
    std::istringstream lines(readFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        result.lines.push_back(line);
        if (line == "#EXT-X-DISCONTINUITY") ++result.discontinuities;
        if (line == "#EXT-X-ENDLIST") ++result.ends;
        if (line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) result.sequence = line.substr(22);
        if (!line.empty() && line[0] != '#') result.files.push_back(line);
    }
    return result;
}

std::unique_ptr<Output> open(const std::string &path, const SeriesOptions &series, std::vector<std::string> *notes,
                             std::string &error) {
    Opening<> opening = openOutput(path, std::nullopt, false, std::nullopt, -1, series);
    error = opening.error;
    if (notes) *notes = opening.notes;
    return std::move(opening.output);
}

// A run ended in order, then one killed (no end tag, its last segment
// written but not listed), each taken up again: the numbers and the media
// sequence go on, one discontinuity marks each restart, every listed file
// is there, and nothing of the earlier runs is rewritten.
TEST(SeriesContinuation, TakesAnHlsPlaylistUpAgainAfterAnEndAndAfterAKill) {
    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    SeriesOptions series;
    series.continuing = true;
    std::string error;
    std::vector<std::string> notes;
    std::unique_ptr<Output> first = open(name, series, &notes, error);
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(notes.empty()) << "nothing to take up yet";
    feed(*first, loopedSample(6.5));
    ASSERT_TRUE(first->close(error)) << error;
    const Listing before = listing(name);
    ASSERT_GE(before.files.size(), 3u);
    const std::string firstFile = readFile(folder.file(before.files[0]));

    std::unique_ptr<Output> second = open(name, series, &notes, error);
    ASSERT_TRUE(second) << error;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(contains(notes[0], "continuing " + name + ": " + std::to_string(before.files.size()) +
                                       " entries kept, media sequence 0"))
        << notes[0];
    feed(*second, loopedSample(4.5));
    ASSERT_TRUE(second->close(error)) << error;
    const Listing after = listing(name);
    EXPECT_EQ(after.ends, 1u);
    EXPECT_EQ(after.discontinuities, 1u);
    ASSERT_GT(after.files.size(), before.files.size());
    for (std::size_t i = 0; i < after.files.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "live-%05zu.ts", i);
        EXPECT_EQ(after.files[i], expected);
        EXPECT_TRUE(std::filesystem::exists(folder.file(after.files[i]))) << after.files[i];
    }
    // The tag stands right before the first new entry's #EXTINF.
    const auto firstNew = std::find(after.lines.begin(), after.lines.end(), after.files[before.files.size()]);
    ASSERT_GE(firstNew - after.lines.begin(), 2);
    EXPECT_EQ(*(firstNew - 2), "#EXT-X-DISCONTINUITY");
    EXPECT_EQ(readFile(folder.file(before.files[0])), firstFile);

    // Killed: the end tag never came, and the file it was writing is not listed.
    std::string text = readFile(name);
    text.erase(text.find("#EXT-X-ENDLIST\n"));
    writeFile(name, text);
    char partial[32];
    std::snprintf(partial, sizeof partial, "live-%05zu.ts", after.files.size());
    writeFile(folder.file(partial), std::string(std::size_t{188} * 3, 'G'));
    std::unique_ptr<Output> third = open(name, series, &notes, error);
    ASSERT_TRUE(third) << error;
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(
        contains(notes[1], folder.file(partial) + ", written when the earlier run ended, is not in the playlist"))
        << notes[1];
    feed(*third, loopedSample(2.5));
    ASSERT_TRUE(third->close(error)) << error;
    const Listing last = listing(name);
    EXPECT_EQ(last.ends, 1u);
    EXPECT_EQ(last.discontinuities, 2u);
    EXPECT_EQ(std::find(last.files.begin(), last.files.end(), partial), last.files.end());
    char next[32];
    std::snprintf(next, sizeof next, "live-%05zu.ts", after.files.size() + 1);
    EXPECT_EQ(last.files[after.files.size()], next) << "numbering goes on after the unlisted file";
    EXPECT_EQ(readFile(folder.file(partial)), std::string(std::size_t{188} * 3, 'G'));
    for (const std::string &file : last.files) EXPECT_TRUE(std::filesystem::exists(folder.file(file))) << file;
}

// The dates of the earlier run's entries are kept as they were written; the
// first new entry, after the discontinuity, has one of its own.
TEST(SeriesContinuation, KeepsTheEarlierEntriesDatesAndTimes) {
    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    SeriesOptions series;
    series.continuing = true;
    series.hls.programDateTime = true;
    std::string error;
    std::unique_ptr<Output> first = open(name, series, nullptr, error);
    ASSERT_TRUE(first) << error;
    feed(*first, loopedSample(4.5));
    ASSERT_TRUE(first->close(error)) << error;
    std::vector<std::string> dates;
    for (const std::string &line : listing(name).lines)
        if (line.rfind("#EXT-X-PROGRAM-DATE-TIME:", 0) == 0) dates.push_back(line);
    ASSERT_EQ(dates.size(), listing(name).files.size());

    std::unique_ptr<Output> second = open(name, series, nullptr, error);
    ASSERT_TRUE(second) << error;
    feed(*second, loopedSample(2.5));
    ASSERT_TRUE(second->close(error)) << error;
    const Listing after = listing(name);
    std::vector<std::string> kept;
    for (const std::string &line : after.lines)
        if (line.rfind("#EXT-X-PROGRAM-DATE-TIME:", 0) == 0) kept.push_back(line);
    ASSERT_EQ(kept.size(), after.files.size());
    EXPECT_TRUE(std::equal(dates.begin(), dates.end(), kept.begin()));
    const auto firstNew = std::find(after.lines.begin(), after.lines.end(), after.files[dates.size()]);
    ASSERT_GE(firstNew - after.lines.begin(), 3);
    EXPECT_EQ(*(firstNew - 3), "#EXT-X-DISCONTINUITY");
    EXPECT_EQ((firstNew - 2)->rfind("#EXT-X-PROGRAM-DATE-TIME:", 0), 0u);
}

// With a sliding list and deletion, the media sequence goes on from the
// earlier run's and its files are deleted as they leave this run's list.
TEST(SeriesContinuation, CarriesTheMediaSequenceAndTheDeletionsOn) {
    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    SeriesOptions series;
    series.continuing = true;
    series.hls.listSize = 2;
    series.hls.deleteOld = true;
    std::string error;
    std::unique_ptr<Output> first = open(name, series, nullptr, error);
    ASSERT_TRUE(first) << error;
    feed(*first, loopedSample(10.5));
    ASSERT_TRUE(first->close(error)) << error;
    const Listing before = listing(name);
    const unsigned long long sequence = std::stoull(before.sequence);
    ASSERT_GT(sequence, 0u);

    std::unique_ptr<Output> second = open(name, series, nullptr, error);
    ASSERT_TRUE(second) << error;
    feed(*second, loopedSample(12.5));
    ASSERT_TRUE(second->close(error)) << error;
    const Listing after = listing(name);
    ASSERT_EQ(after.files.size(), 2u);
    EXPECT_GT(std::stoull(after.sequence), sequence + 2);
    EXPECT_EQ(after.discontinuities, 0u) << "the break left the list with its entry";
    EXPECT_TRUE(contains(readFile(name), "#EXT-X-DISCONTINUITY-SEQUENCE:1\n")) << readFile(name);
    for (const std::string &file : before.files)
        EXPECT_FALSE(std::filesystem::exists(folder.file(file))) << file << " of the earlier list stayed";
    EXPECT_TRUE(contains(second->summaryDetails(), "  earlier files:  ")) << second->summaryDetails();
}

// A playlist tsrec did not write, or one whose files are gone, is refused
// with the reason, and nothing on disk changes.
TEST(SeriesContinuation, RefusesAForeignPlaylistOrOneWithAMissingFile) {
    struct Case {
        const char *text;
        const char *reason;
    };
    const Case cases[] = {
        {"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n",
         "line 5 holds #EXT-X-PLAYLIST-TYPE, which tsrec does not write"},
        {"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\nother.ts\n",
         "line 6 names other.ts, which is not a segment of this playlist (live-%05d.ts)"},
        {"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\nlive-00001.ts\n",
         "it lists "},
        {"<html>", "line 1 is not #EXTM3U"},
        {"#EXTM3U\n#EXTINF:2.0,\nlive-00000.ts\n", "no #EXT-X-TARGETDURATION"},
    };
    for (const Case &c : cases) {
        TempFolder folder;
        const std::string name = folder.file("live.m3u8");
        writeFile(name, c.text);
        writeFile(folder.file("live-00000.ts"), "x");
        SeriesOptions series;
        series.continuing = true;
        std::string error;
        EXPECT_FALSE(open(name, series, nullptr, error)) << c.text;
        EXPECT_TRUE(contains(error, "cannot continue " + name + ": ")) << error;
        EXPECT_TRUE(contains(error, c.reason)) << error;
        EXPECT_EQ(readFile(name), c.text);
        EXPECT_EQ(readFile(folder.file("live-00000.ts")), "x");
        EXPECT_FALSE(std::filesystem::exists(folder.file("live-00001.ts"))) << c.text;
    }
}

// --segment-start numbers the first file; a stream break (a reconnect)
// begins a file at the new stream's first keyframe, which the playlist
// marks as a discontinuity, and that file starts with the tables.
TEST(SeriesContinuation, AStreamBreakBeginsAFileMarkedAsADiscontinuity) {
    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    SeriesOptions series;
    series.start = 40;
    std::string error;
    std::unique_ptr<Output> output = open(name, series, nullptr, error);
    ASSERT_TRUE(output) << error;
    feed(*output, loopedSample(3.1));
    output->streamBreak();
    feed(*output, loopedSample(3.1));
    ASSERT_TRUE(output->close(error)) << error;
    const Listing playlist = listing(name);
    ASSERT_GE(playlist.files.size(), 3u);
    EXPECT_EQ(playlist.files[0], "live-00040.ts");
    EXPECT_EQ(playlist.discontinuities, 1u);
    const auto tag = std::find(playlist.lines.begin(), playlist.lines.end(), "#EXT-X-DISCONTINUITY");
    ASSERT_NE(tag, playlist.lines.end());
    const std::string after = *(tag + 2);
    const std::string bytes = readFile(folder.file(after));
    ASSERT_GE(bytes.size(), 188u);
    EXPECT_EQ(ts::pid(reinterpret_cast<const std::uint8_t *>(bytes.data())), 0) << after << " starts without a PAT";
    double before = 0;
    for (auto line = playlist.lines.begin(); line != tag; ++line)
        if (line->rfind("#EXTINF:", 0) == 0) before += std::stod(line->substr(8));
    EXPECT_NEAR(before, 3.1, 0.9) << "the files before the break hold its first stream's length";
}

// The files' lengths a segmenter gives, each told at its cut.
class Lengths final : public SegmentTarget {
public:
    explicit Lengths(const Segmenter &segmenter) : segmenter_(segmenter) {}
    bool write(const std::uint8_t *, std::size_t) override { return true; }
    bool cut(const std::vector<std::uint8_t> &) override {
        seconds.push_back(segmenter_.fileSeconds());
        return true;
    }
    std::vector<double> seconds;

private:
    const Segmenter &segmenter_;
};

// --segment-at-clock: with the wall clock 1.2 s past a multiple of 2 s at
// the start, the first cut comes at the first keyframe 0.8 s in (the
// sample's GOPs are 0.8 s), and the later ones on the clock's multiples;
// without it, 2 s after the first picture.
TEST(Segmenter, CutsAtTheWallClocksMultiples) {
    const std::vector<std::uint8_t> stream = loopedSample(7.5);
    for (const bool atClock : {true, false}) {
        Segmenter segmenter(2.0);
        if (atClock) segmenter.setClockPhase(1.2);
        Lengths lengths(segmenter);
        ASSERT_TRUE(segmenter.feed(stream.data(), stream.size(), lengths));
        ASSERT_GE(lengths.seconds.size(), 3u);
        EXPECT_NEAR(lengths.seconds[0], atClock ? 0.8 : 2.4, 0.05);
        // The second file reaches the first keyframe at or after 2.8 s (3.2 s).
        if (atClock) {
            EXPECT_NEAR(lengths.seconds[0] + lengths.seconds[1], 3.2, 0.05);
        }
    }
}

}  // namespace
}  // namespace tsrec
