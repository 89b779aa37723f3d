#include "output/hls_playlist.h"
#include "output/open.h"
#include "output/segments.h"

#include "device_stream.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tsrec {
namespace {

using test::deviceStream;
using test::readFile;
using test::TempFolder;

struct Playlist {
    std::vector<std::string> tags;  // every line starting #EXT but #EXTINF
    std::vector<std::string> files;
    std::vector<double> seconds;
    unsigned target = 0;
    unsigned long long sequence = 0;
    bool ended = false;
};

Playlist parse(const std::string &text) {
    Playlist playlist;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("#EXTINF:", 0) == 0) {
            EXPECT_EQ(line.back(), ',');
            playlist.seconds.push_back(std::stod(line.substr(8)));
        } else if (line.rfind("#EXT-X-TARGETDURATION:", 0) == 0) {
            playlist.target = static_cast<unsigned>(std::stoul(line.substr(22)));
        } else if (line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) {
            playlist.sequence = std::stoull(line.substr(22));
        } else if (line == "#EXT-X-ENDLIST") {
            playlist.ended = true;
        } else if (line[0] == '#') {
            playlist.tags.push_back(line);
        } else {
            playlist.files.push_back(line);
        }
    }
    return playlist;
}

// Records `seconds` of the device's stream into `name` (.m3u8), in batches,
// checking the playlist after every batch, as a player would read it.
std::unique_ptr<Output> record(const std::string &name, double seconds, const SeriesOptions &series,
                               std::vector<Playlist> *seen = nullptr) {
    Opening<> opening = openOutput(name, std::nullopt, false, std::nullopt, -1, series);
    EXPECT_TRUE(opening.output) << opening.error;
    if (!opening.output) return nullptr;
    const std::vector<std::uint8_t> stream = deviceStream(seconds);
    for (std::size_t at = 0; at < stream.size(); at += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, stream.size() - at);
        EXPECT_EQ(opening.output->write(stream.data() + at, n).status, WriteOutcome::Status::Written);
        if (seen && std::filesystem::exists(name)) seen->push_back(parse(readFile(name)));
    }
    std::string error;
    EXPECT_TRUE(opening.output->close(error)) << error;
    return std::move(opening.output);
}

// The whole recording in the list, each entry the file beside the playlist
// and its real length; the target is the longest rounded up; while it
// records, the list grows without an end tag, and gets it at the end.
TEST(HlsPlaylist, ListsEverySegmentWithItsLength) {
    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    std::vector<Playlist> seen;
    const std::unique_ptr<Output> output = record(name, 12.5, {}, &seen);
    ASSERT_TRUE(output);
    const Playlist playlist = parse(readFile(name));
    EXPECT_EQ(playlist.tags, (std::vector<std::string>{"#EXTM3U", "#EXT-X-VERSION:3"}));
    ASSERT_GE(playlist.files.size(), 6u);
    ASSERT_EQ(playlist.files.size(), playlist.seconds.size());
    EXPECT_EQ(playlist.sequence, 0u);
    EXPECT_TRUE(playlist.ended);
    double longest = 0, total = 0;
    for (std::size_t i = 0; i < playlist.files.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "live-%05zu.ts", i);
        EXPECT_EQ(playlist.files[i], expected);
        EXPECT_TRUE(std::filesystem::exists(folder.file(expected)));
        longest = std::max(longest, playlist.seconds[i]);
        total += playlist.seconds[i];
        // 0.8 s GOPs cut at each multiple of 2 s: 1.6 or 2.4 s, the first
        // and last files shorter.
        if (i > 0 && i + 1 < playlist.files.size()) {
            EXPECT_NEAR(playlist.seconds[i], 2.0, 0.41);
        }
    }
    EXPECT_EQ(playlist.target, static_cast<unsigned>(std::ceil(longest)));
    EXPECT_NEAR(total, 12.5, 0.3);
    EXPECT_FALSE(std::filesystem::exists(folder.file("live-" + std::string("%05d") + ".ts")));
    EXPECT_FALSE(std::filesystem::exists(name + ".tsrec-tmp"));
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].ended);
        EXPECT_GE(seen[i].files.size(), seen[i - 1].files.size());
    }
    EXPECT_NE(output->summaryDetails().find("  playlist:       " + name + " (" + std::to_string(playlist.files.size()) +
                                            " entries)\n"),
              std::string::npos);
    EXPECT_EQ(output->destination(), name);
}

// A sliding window: the media sequence counts the entries that left it;
// their files go only with deleteOld; with a wrap, file numbers repeat.
TEST(HlsPlaylist, KeepsASlidingWindow) {
    struct Case {
        const char *name;
        SeriesOptions series;
        std::size_t filesLeft;  // on disk afterwards
    };
    const Case cases[] = {
        {"window", {std::nullopt, {3, false}}, 0},
        {"window, deleted", {std::nullopt, {3, true}}, 3},
        {"window, wrapped", {4, {3, false}}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string name = folder.file("live.m3u8");
        ASSERT_TRUE(record(name, 16.5, c.series));
        const Playlist playlist = parse(readFile(name));
        ASSERT_EQ(playlist.files.size(), 3u);
        EXPECT_GE(playlist.sequence, 5u);
        EXPECT_TRUE(playlist.ended);
        std::size_t onDisk = 0;
        for (const auto &entry : std::filesystem::directory_iterator(folder.path()))
            onDisk += entry.path().extension() == ".ts" ? 1 : 0;
        const std::size_t all = playlist.sequence + playlist.files.size();
        EXPECT_EQ(onDisk, c.filesLeft == 0 ? all : c.filesLeft);
        for (std::size_t i = 0; i < playlist.files.size(); ++i) {
            std::size_t number = playlist.sequence + i;
            if (c.series.wrap) number %= *c.series.wrap;
            char expected[32];
            std::snprintf(expected, sizeof expected, "live-%05zu.ts", number);
            EXPECT_EQ(playlist.files[i], expected);
            EXPECT_TRUE(std::filesystem::exists(folder.file(expected)));
        }
    }
}

// Names that would break the playlist's lines are refused before anything
// is opened; an existing playlist is refused without --force; one that
// cannot be written stops the recording as a segment would.
TEST(HlsPlaylist, RefusesWhatItCannotWrite) {
    for (const char *bad : {"a\nb.m3u8", "x\r.m3u8", "#live.m3u8", "out/#live.m3u8", ".m3u8", "out/.M3U8"})
        EXPECT_EQ(outputProblem(bad, std::nullopt).rfind("--output: ", 0), 0u) << bad;
    for (const char *good : {"live.m3u8", "out/live.M3U8", "50%.m3u8", "a#b.m3u8"})
        EXPECT_EQ(outputProblem(good, std::nullopt), "") << good;
    EXPECT_EQ(HlsPlaylist::segmentPattern("out/50%.m3u8"), "out/50%%-%05d.ts");

    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    test::writeFile(name, "#EXTM3U\n");
    const Opening<> refused = openOutput(name, 2.0, false, std::nullopt, -1);
    EXPECT_EQ(refused.error, name + " already exists; add --force to replace it");
    EXPECT_FALSE(std::filesystem::exists(folder.file("live-00000.ts")));

    std::filesystem::remove(name);
    std::filesystem::create_directory(name + ".tsrec-tmp");  // where it is written first
    Opening<> opening = openOutput(name, 1.0, false, std::nullopt, -1);
    ASSERT_TRUE(opening.output) << opening.error;
    const std::vector<std::uint8_t> stream = deviceStream(5);
    WriteOutcome outcome;
    for (std::size_t at = 0; at < stream.size() && outcome.status == WriteOutcome::Status::Written; at += 65536)
        outcome = opening.output->write(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
    EXPECT_EQ(outcome.status, WriteOutcome::Status::Failed);
    EXPECT_NE(outcome.error.find("live.m3u8.tsrec-tmp: it is a folder"), std::string::npos) << outcome.error;
}

}  // namespace
}  // namespace tsrec
