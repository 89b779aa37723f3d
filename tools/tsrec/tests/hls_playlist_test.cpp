#include "output/hls_playlist.h"
#include "output/open.h"
#include "output/segments.h"

#include "looped_sample.h"
#include "packet.h"
#include "temp_folder.h"
#include "timestamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tsrec {
namespace {

using test::loopedSample;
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

// The files line of a summary and the files it lists, name to size.
struct Listed {
    std::string count;  // after "files:"
    std::map<std::string, std::uintmax_t> files;
};

Listed listed(const std::string &summary) {
    Listed result;
    std::istringstream lines(summary);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  files:          ", 0) == 0) result.count = line.substr(18);
        if (line.rfind("    ", 0) != 0) continue;
        const std::size_t gap = line.rfind("  ");
        EXPECT_EQ(line.substr(line.size() - 6), " bytes") << line;
        result.files[line.substr(4, gap - 4)] = std::stoull(line.substr(gap + 2));
    }
    return result;
}

// The segments in `folder`, name (folder and all) to size.
std::map<std::string, std::uintmax_t> segmentsIn(const std::filesystem::path &folder) {
    std::map<std::string, std::uintmax_t> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".ts")
            files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
}

// Records `seconds` of the device's stream into `name` (.m3u8), in batches,
// checking the playlist after every batch, as a player would read it;
// `between` runs after every batch.
template <typename Between>
std::unique_ptr<Output> record(const std::string &name, const std::vector<std::uint8_t> &stream,
                               const SeriesOptions &series, std::vector<Playlist> *seen, Between between) {
    Opening<> opening = openOutput(name, std::nullopt, false, std::nullopt, -1, series);
    EXPECT_TRUE(opening.output) << opening.error;
    if (!opening.output) return nullptr;
    for (std::size_t at = 0; at < stream.size(); at += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, stream.size() - at);
        EXPECT_EQ(opening.output->write(stream.data() + at, n).status, WriteOutcome::Status::Written);
        if (seen && std::filesystem::exists(name)) seen->push_back(parse(readFile(name)));
        between(static_cast<SegmentedOutput &>(*opening.output));
    }
    std::string error;
    EXPECT_TRUE(opening.output->close(error)) << error;
    return std::move(opening.output);
}

template <typename Between>
std::unique_ptr<Output> record(const std::string &name, double seconds, const SeriesOptions &series,
                               std::vector<Playlist> *seen, Between between) {
    return record(name, loopedSample(seconds), series, seen, between);
}

std::unique_ptr<Output> record(const std::string &name, double seconds, const SeriesOptions &series,
                               std::vector<Playlist> *seen = nullptr) {
    return record(name, seconds, series, seen, [](SegmentedOutput &) {});
}

// The PTS of the first and the last video picture in a file, in seconds.
std::pair<double, double> pictureTimes(const std::string &file) {
    const std::string bytes = readFile(file);
    std::optional<double> first;
    double last = 0;
    for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data() + at);
        if (ts::pid(p) != 0x100) continue;  // the sample's video
        if (const auto pts = ts::presentationTime(p)) {
            const double seconds = static_cast<double>(*pts) / ts::kTicksPerSecond;
            if (!first) first = seconds;
            last = seconds;
        }
    }
    EXPECT_TRUE(first) << file << " holds no picture";
    return {first.value_or(0), last};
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
    EXPECT_EQ(playlist.tags, (std::vector<std::string>{"#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-INDEPENDENT-SEGMENTS"}));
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

// A player takes each segment line as a URI relative to the playlist's:
// what a name holds that would change where it points (an escape, a
// fragment, a query, a scheme) is percent-encoded, so the line leads to
// the file; spaces and UTF-8 stay as players take them.
TEST(HlsPlaylist, NamesSegmentsAsURIsThatLeadToTheirFiles) {
    const auto decoded = [](const std::string &uri) {
        std::string name;
        for (std::size_t i = 0; i < uri.size(); ++i) {
            if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
                name += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                name += uri[i];
            }
        }
        return name;
    };
    struct Case {
        const char *playlist;
        const char *firstLine;
    };
    const Case cases[] = {
        {"l#x.m3u8", "l%23x-00000.ts"},
        {"a%41.m3u8", "a%2541-00000.ts"},
        {"\xc3\xa9t\xc3\xa9 (1)+[2].m3u8", "\xc3\xa9t\xc3\xa9 (1)+[2]-00000.ts"},
#ifndef _WIN32  // names Windows does not allow
        {"what?.m3u8", "what%3F-00000.ts"},
        {"ab:c.m3u8", "ab%3Ac-00000.ts"},
        {"tab\there.m3u8", "tab%09here-00000.ts"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.playlist);
        TempFolder folder;
        const std::string name = folder.file(c.playlist);
        ASSERT_TRUE(record(name, 3, {}));
        const Playlist playlist = parse(readFile(name));
        ASSERT_GE(playlist.files.size(), 2u);
        EXPECT_EQ(playlist.files[0], c.firstLine);
        for (const std::string &uri : playlist.files) {
            EXPECT_EQ(uri.find_first_of("#?:\t"), std::string::npos) << uri;
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(folder.file(decoded(uri))))) << uri;
        }
    }
}

// The number at the start of a summary line with `label`; 0 without one.
std::size_t countIn(const std::string &summary, const std::string &label) {
    const std::size_t at = summary.find("\n  " + label);
    return at == std::string::npos ? 0
                                   : std::stoul(summary.substr(summary.find_first_not_of(' ', at + 3 + label.size())));
}

// The target duration is fixed by the first playlist and stays for its
// life, no entry longer; a jump in the stream's time (+46.8 s, mid-GOP, at
// 9.1 s) begins a segment right there, marked #EXT-X-DISCONTINUITY, and
// every length is measured within its span, so they add up to the 30 s
// played. Once that segment left a sliding list, the discontinuity
// sequence counts it.
TEST(HlsPlaylist, TheTargetStaysAndATimestampJumpIsADiscontinuity) {
    const std::vector<std::uint8_t> stream = test::withTimeJump(loopedSample(30), 9.1, 46.8, false);
    for (const unsigned listSize : {0u, 5u}) {
        SCOPED_TRACE(listSize);
        TempFolder folder;
        const std::string name = folder.file("live.m3u8");
        std::vector<Playlist> seen;
        SeriesOptions series;
        series.hls.listSize = listSize;
        const std::unique_ptr<Output> output = record(name, stream, series, &seen, [](SegmentedOutput &) {});
        ASSERT_TRUE(output);
        EXPECT_TRUE(output->takeWarnings().empty());
        seen.push_back(parse(readFile(name)));
        for (const Playlist &playlist : seen) {
            EXPECT_EQ(playlist.target, 3u);  // 2 s and keyframes 0.8 s apart: up to 2.76 s
            for (const double seconds : playlist.seconds) EXPECT_LE(seconds, playlist.target);
        }
        const std::string text = readFile(name);
        if (listSize > 0) {
            EXPECT_EQ(text.find("#EXT-X-DISCONTINUITY\n"), std::string::npos) << text;
            EXPECT_NE(text.find("\n#EXT-X-DISCONTINUITY-SEQUENCE:1\n"), std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(text.find("#EXT-X-DISCONTINUITY-SEQUENCE"), std::string::npos);
        const Playlist &all = seen.back();
        double total = 0;
        for (const double seconds : all.seconds) total += seconds;
        EXPECT_NEAR(total, 30, 0.1);
        // The entry after the tag holds the first picture after the jump.
        const std::size_t tag = text.find("#EXT-X-DISCONTINUITY\n");
        ASSERT_NE(tag, std::string::npos) << text;
        EXPECT_EQ(text.find("#EXT-X-DISCONTINUITY\n", tag + 1), std::string::npos) << text;
        const std::size_t line = text.find("\nlive-", tag) + 1;
        const std::string after = text.substr(line, text.find('\n', line) - line);
        const auto at =
            static_cast<std::size_t>(std::find(all.files.begin(), all.files.end(), after) - all.files.begin());
        ASSERT_GT(at, 0u);
        ASSERT_LT(at, all.files.size());
        const double start = pictureTimes(folder.file(all.files[0])).first;
        EXPECT_GE(pictureTimes(folder.file(after)).first - start, 46.8 + 9.1 - 0.2);
        EXPECT_LT(pictureTimes(folder.file(all.files[at - 1])).second - start, 9.1 + 0.2);
    }
}

// A sliding window: the media sequence counts the entries that left it;
// their files go only with deleteOld, once no player can want them (those
// it still keeps counted apart); with a wrap, file numbers repeat, and
// one reused while a player may want it is warned of. The summary counts
// the files made and lists those on disk, at the size they have there.
TEST(HlsPlaylist, KeepsASlidingWindow) {
    struct Case {
        const char *name;
        SeriesOptions series;
        std::size_t filesLeft;  // on disk afterwards (0: all), besides those kept for the players
        const char *gone;       // how the summary counts the others
    };
    const Case cases[] = {
        {"window", {std::nullopt, {3, false}}, 0, nullptr},
        {"window, deleted", {std::nullopt, {3, true}}, 3, "deleted after they left the playlist"},
        {"window, wrapped", {4, {3, false}}, 4, "replaced by later files of their number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string name = folder.file("live.m3u8");
        const std::unique_ptr<Output> output = record(name, 30, c.series);
        ASSERT_TRUE(output);
        const Playlist playlist = parse(readFile(name));
        ASSERT_EQ(playlist.files.size(), 3u);
        EXPECT_GE(playlist.sequence, 5u);
        EXPECT_TRUE(playlist.ended);
        std::size_t onDisk = 0;
        for (const auto &entry : std::filesystem::directory_iterator(folder.path()))
            onDisk += entry.path().extension() == ".ts" ? 1 : 0;
        const std::size_t all = playlist.sequence + playlist.files.size();
        const std::string details = output->summaryDetails();
        const std::size_t kept = countIn(details, "kept for now:");
        EXPECT_EQ(kept > 0, c.series.hls.deleteOld) << details;
        EXPECT_EQ(onDisk, c.filesLeft == 0 ? all : c.filesLeft + kept);
        if (c.filesLeft > 0) {
            EXPECT_LT(onDisk, all) << "some files went";
        }
        std::vector<std::string> warnings = output->takeWarnings();
        // Three of these segments last less than three 3 s targets.
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.front(), "warning: " + HlsPlaylist::listLengthProblem(3, 2, 3));
        warnings.erase(warnings.begin());
        if (c.series.wrap) {
            EXPECT_EQ(warnings, std::vector<std::string>{
                                    "warning: " + folder.file("live-00000.ts") +
                                    " is reused while a player that read an earlier playlist may still fetch the "
                                    "segment it held; a --segment-wrap above 7 (more where segment lengths vary) "
                                    "keeps each segment until then"});
        } else {
            EXPECT_TRUE(warnings.empty());
        }
        for (std::size_t i = 0; i < playlist.files.size(); ++i) {
            std::size_t number = playlist.sequence + i;
            if (c.series.wrap) number %= *c.series.wrap;
            char expected[32];
            std::snprintf(expected, sizeof expected, "live-%05zu.ts", number);
            EXPECT_EQ(playlist.files[i], expected);
            EXPECT_TRUE(std::filesystem::exists(folder.file(expected)));
        }
        const Listed summary = listed(details);
        EXPECT_EQ(summary.files, segmentsIn(folder.path()));
        EXPECT_EQ(summary.count, c.gone ? std::to_string(all) + " made, " + std::to_string(all - onDisk) + " " +
                                              c.gone + ", " + std::to_string(onDisk) + " remain"
                                        : std::to_string(all));
    }
}

// A segment stays wanted, once its entry left the list, for its own length
// plus that of the longest list that named it: a player that read that
// list just before may play it all first. Counted in stream time, the
// lengths of the segments added since. A long first segment among short
// ones outlasts those after it, and so does the one listed beside it.
TEST(HlsPlaylist, TellsWhenASegmentThatLeftIsNoLongerWanted) {
    TempFolder folder;
    HlsPlaylist playlist(folder.file("live.m3u8"), {2, true});
    // Added at stream times 4, 5, 6, ...; each list holds the last two.
    // 0 (4 s) leaves at 6, after lists of 4 and 5 s: wanted until 6 + 4 + 5.
    // 1 leaves at 7, after lists of 5 and 2 s: until 7 + 1 + 5.
    // 2 leaves at 8, after lists of 2 s: until 8 + 1 + 2; so on for 3, 4, ...
    const std::vector<std::vector<std::uint64_t>> expired = {{}, {}, {}, {}, {}, {}, {}, {2}, {3}, {1, 4}, {5}, {0, 6}};
    for (std::size_t k = 0; k < expired.size(); ++k) {
        SCOPED_TRACE("segment " + std::to_string(k));
        std::string error;
        ASSERT_TRUE(playlist.add(folder.file("live-" + std::to_string(k) + ".ts"), k == 0 ? 4.0 : 1.0, false, error))
            << error;
        EXPECT_EQ(playlist.takeExpired(), expired[k]);
        if (k == 8) {
            EXPECT_EQ(playlist.leaving(), (std::vector<std::uint64_t>{0, 1, 4, 5, 6}));
        }
    }
    EXPECT_TRUE(playlist.takeExpired().empty()) << "each is told once";
    EXPECT_EQ(playlist.leaving(), (std::vector<std::uint64_t>{7, 8, 9}));
}

// The number in a segment's name (live-00012.ts: 12).
std::uint64_t numberOf(const std::string &file) {
    const std::size_t dash = file.rfind('-');
    return std::stoull(file.substr(dash + 1, file.size() - dash - 4));
}

// With --hls-delete, every file a list named stays on disk for as long as a
// player that read the list may want it, and goes at the first cut after:
// after every batch of a recording, the files on disk are those listed, the
// one being written, and those that left but are still wanted. The summary
// counts them all and says which it keeps for the players.
TEST(HlsPlaylist, DeletesASegmentOnlyOnceNoPlayerCanWantIt) {
    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    constexpr unsigned kListed = 3;
    struct Seen {
        Playlist playlist;
        std::set<std::uint64_t> onDisk;
    };
    std::vector<Seen> seen;
    Opening<> opening = openOutput(name, 1.0, false, std::nullopt, -1, {std::nullopt, {kListed, true}});
    ASSERT_TRUE(opening.output) << opening.error;
    const std::vector<std::uint8_t> stream = loopedSample(30);
    for (std::size_t at = 0; at < stream.size(); at += 65536) {
        ASSERT_EQ(opening.output->write(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at)).status,
                  WriteOutcome::Status::Written);
        if (!std::filesystem::exists(name)) continue;
        Seen now{parse(readFile(name)), {}};
        for (const auto &[file, bytes] : segmentsIn(folder.path())) now.onDisk.insert(numberOf(file));
        seen.push_back(now);
    }
    std::string error;
    ASSERT_TRUE(opening.output->close(error)) << error;
    Seen last{parse(readFile(name)), {}};
    for (const auto &[file, bytes] : segmentsIn(folder.path())) last.onDisk.insert(numberOf(file));
    seen.push_back(last);

    // Every segment's length, from the lists that named it.
    std::map<std::uint64_t, double> length;
    for (const Seen &s : seen)
        for (std::size_t i = 0; i < s.playlist.files.size(); ++i)
            length[s.playlist.sequence + i] = s.playlist.seconds[i];
    const std::uint64_t segments = last.playlist.sequence + last.playlist.files.size();
    ASSERT_EQ(length.size(), segments) << "a list was missed";
    ASSERT_GE(segments, 20u);
    // Stream time once segment k was added; the list then holds up to kListed ending at k.
    std::vector<double> at(segments);
    for (std::uint64_t k = 0; k < segments; ++k) at[k] = (k > 0 ? at[k - 1] : 0) + length[k];
    const auto listLength = [&](std::uint64_t k) {
        double sum = 0;
        for (std::uint64_t i = k + 1 > kListed ? k + 1 - kListed : 0; i <= k; ++i) sum += length[i];
        return sum;
    };
    // Segment i leaves when i + kListed is added; wanted until then plus its
    // length and that of the longest list that named it.
    std::vector<double> wantedUntil(segments, 1e300);
    for (std::uint64_t i = 0; i + kListed < segments; ++i) {
        double longest = 0;
        for (std::uint64_t k = i; k < i + kListed; ++k) longest = std::max(longest, listLength(k));
        wantedUntil[i] = at[i + kListed] + length[i] + longest;
    }
    std::size_t keptAWhile = 0, gone = 0;
    for (const Seen &s : seen) {
        const std::uint64_t added = s.playlist.sequence + s.playlist.files.size();
        std::set<std::uint64_t> expected;
        for (std::uint64_t i = 0; i < added; ++i)
            if (i >= s.playlist.sequence || wantedUntil[i] > at[added - 1] + 1e-3) expected.insert(i);
        if (!s.playlist.ended) expected.insert(added);  // being written
        EXPECT_EQ(s.onDisk, expected) << "with segments up to " << added - 1 << " added, at " << at[added - 1] << " s";
        keptAWhile = std::max(keptAWhile, expected.size() - s.playlist.files.size() - (s.playlist.ended ? 0 : 1));
        gone = std::max<std::size_t>(gone, added - expected.size() + (s.playlist.ended ? 0 : 1));
    }
    EXPECT_GE(keptAWhile, kListed) << "files kept for the players";
    EXPECT_GE(gone, 5u) << "files deleted";

    const std::string summary = opening.output->summaryDetails();
    const Listed files = listed(summary);
    const std::size_t remain = last.onDisk.size();
    EXPECT_EQ(files.count, std::to_string(segments) + " made, " + std::to_string(segments - remain) +
                               " deleted after they left the playlist, " + std::to_string(remain) + " remain")
        << summary;
    EXPECT_EQ(files.files, segmentsIn(folder.path()));
    // Those kept for the players are the first few left, a run of numbers.
    const std::size_t kept = remain - kListed;
    ASSERT_GE(kept, 3u);
    char from[32], to[32];
    std::snprintf(from, sizeof from, "live-%05llu.ts", static_cast<unsigned long long>(*last.onDisk.begin()));
    std::snprintf(to, sizeof to, "live-%05llu.ts", static_cast<unsigned long long>(*last.onDisk.begin() + kept - 1));
    EXPECT_NE(summary.find("\n  kept for now:   " + std::to_string(kept) +
                           " files that left the playlist shortly before the end (" + folder.file(from) + " to " +
                           folder.file(to) +
                           "): a player that read an earlier playlist may still fetch them; delete them once none "
                           "can\n"),
              std::string::npos)
        << summary;
}

// A segment that can't be deleted once it left the list stays, and the
// recording goes on: the summary counts it apart from those deleted and
// lists it with the others left, a warning says so once as it happens.
// Real failures: a folder in the file's place (unlink and DeleteFile
// refuse it), and on Windows a reader holding the file open without
// delete sharing, as a web server serving it may.
enum class Undeletable { Folder, OpenElsewhere };

void recordWithAnUndeletableSegment(Undeletable way) {
    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    const std::string first = folder.file("live-00000.ts"), second = folder.file("live-00001.ts");
    std::uintmax_t firstBytes = 0;
    std::vector<std::string> warnings;
#ifdef _WIN32
    HANDLE held = INVALID_HANDLE_VALUE;
#endif
    // Taken away once the first file is complete, while the list still names it.
    const auto spoil = [&](SegmentedOutput &output) {
        for (const std::string &warning : output.takeWarnings()) warnings.push_back(warning);
        if (firstBytes > 0 || output.files().size() < 2) return;
        firstBytes = std::filesystem::file_size(first);
        if (way == Undeletable::Folder) {
            std::filesystem::remove(first);
            std::filesystem::create_directories(std::filesystem::path(first) / "inside");
        }
#ifdef _WIN32
        if (way == Undeletable::OpenElsewhere)
            held = CreateFileW(std::filesystem::path(first).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_TRUE(way != Undeletable::OpenElsewhere || held != INVALID_HANDLE_VALUE);
#endif
    };
    const std::unique_ptr<Output> output = record(name, 24, {std::nullopt, {2, true}}, nullptr, spoil);
    ASSERT_TRUE(output);
    ASSERT_GT(firstBytes, 0u);
    for (const std::string &warning : output->takeWarnings()) warnings.push_back(warning);
    std::string why;
    FileOutput::remove(first, why);  // what the system says, asked again
#ifdef _WIN32
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
#endif
    ASSERT_FALSE(why.empty());
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second)) << "the next one went as it should";

    const Playlist playlist = parse(readFile(name));
    ASSERT_EQ(playlist.files.size(), 2u);
    const std::size_t all = playlist.sequence + playlist.files.size();
    const std::string summary = output->summaryDetails();
    const Listed files = listed(summary);
    std::map<std::string, std::uintmax_t> onDisk = segmentsIn(folder.path());
    if (way == Undeletable::Folder) onDisk[first] = firstBytes;  // the folder is not its size
    // The first, those kept for the players, and those listed.
    const std::size_t remain = 1 + countIn(summary, "kept for now:") + 2;
    ASSERT_LT(remain, all - 1) << summary;
    EXPECT_EQ(files.count, std::to_string(all) + " made, " + std::to_string(all - remain) +
                               " deleted after they left the playlist, " + std::to_string(remain) + " remain")
        << summary;
    EXPECT_EQ(files.files, onDisk);
    EXPECT_EQ(onDisk.size(), remain);
    EXPECT_EQ(files.files.begin()->first, first);
    EXPECT_NE(summary.find("\n  not deleted:    1 file that left the playlist (" + first + ": " + why + ")\n"),
              std::string::npos)
        << summary;
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"warning: " + HlsPlaylist::listLengthProblem(2, 2, 3),
                                        "warning: cannot delete " + first + ", which left the playlist (" + why +
                                            "); recording goes on, and the summary counts the files left "
                                            "behind"}));
}

TEST(HlsPlaylist, ASegmentThatCannotBeDeletedIsCountedAndLeft) {
    {
        SCOPED_TRACE("a folder in its place");
        recordWithAnUndeletableSegment(Undeletable::Folder);
    }
#ifdef _WIN32
    SCOPED_TRACE("open elsewhere");
    recordWithAnUndeletableSegment(Undeletable::OpenElsewhere);
#endif
}

// A write error after some segments were deleted: the message says where
// the bytes went, not that the files listed hold them all.
TEST(HlsPlaylist, AWriteErrorAfterDeletionsSaysWhatIsLeft) {
    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    Opening<> opening = openOutput(name, std::nullopt, false, std::nullopt, -1, {std::nullopt, {2, true}});
    ASSERT_TRUE(opening.output) << opening.error;
    test::writeFile(folder.file("live-00010.ts"), "in the way");  // turns up mid-recording
    const std::vector<std::uint8_t> stream = loopedSample(30);
    WriteOutcome outcome;
    std::uint64_t written = 0;
    for (std::size_t at = 0; at < stream.size() && outcome.status == WriteOutcome::Status::Written; at += 65536) {
        outcome = opening.output->write(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
        written += outcome.accepted;
    }
    ASSERT_EQ(outcome.status, WriteOutcome::Status::Failed);
    std::string error;
    opening.output->close(error);
    std::map<std::string, std::uintmax_t> onDisk = segmentsIn(folder.path());
    onDisk.erase(folder.file("live-00010.ts"));
    const std::string remain = std::to_string(onDisk.size());
    ASSERT_LT(onDisk.size(), 9u);
    EXPECT_EQ(opening.output->writeFailure(outcome.error, written),
              outcome.error + "; recording stopped, the " + std::to_string(written) +
                  " bytes before it went to the 10 files made, of which the " + remain +
                  " listed below remain; the others were deleted after they left the playlist");
    const Listed files = listed(opening.output->summaryDetails());
    EXPECT_EQ(files.count, "10 made, " + std::to_string(10 - onDisk.size()) +
                               " deleted after they left the playlist, " + remain + " remain");
    EXPECT_EQ(files.files, onDisk);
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
    // A folder in its place, which --force does not replace: refused at
    // once, before a segment is made.
    std::filesystem::create_directory(name);
    EXPECT_EQ(openOutput(name, 1.0, true, std::nullopt, -1).error, "cannot write " + name + ": it is a folder");
    EXPECT_FALSE(std::filesystem::exists(folder.file("live-00000.ts")));
    std::filesystem::remove(name);
    // A folder where it is written first, from the start or from a batch
    // on: the summary lists each file once, as on disk, and the playlist
    // as the last write that worked left it.
    for (const std::size_t blockedFrom : {std::size_t{0}, std::size_t{12}}) {
        SCOPED_TRACE(blockedFrom);
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        Opening<> opening = openOutput(name, 1.0, false, std::nullopt, -1);
        ASSERT_TRUE(opening.output) << opening.error;
        const std::vector<std::uint8_t> stream = loopedSample(8);
        WriteOutcome outcome;
        std::size_t batch = 0;
        for (std::size_t at = 0; at < stream.size() && outcome.status == WriteOutcome::Status::Written; at += 65536) {
            if (batch++ == blockedFrom) std::filesystem::create_directory(name + ".tsrec-tmp");
            outcome = opening.output->write(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at));
        }
        EXPECT_EQ(outcome.status, WriteOutcome::Status::Failed);
        EXPECT_NE(outcome.error.find("live.m3u8.tsrec-tmp: it is a folder"), std::string::npos) << outcome.error;
        std::string error;
        EXPECT_FALSE(opening.output->close(error));
        const std::string summary = opening.output->summaryDetails();
        const Listed files = listed(summary);
        EXPECT_EQ(files.files, segmentsIn(folder.path()));
        EXPECT_EQ(files.count, std::to_string(files.files.size()));
        if (blockedFrom == 0) {
            EXPECT_FALSE(std::filesystem::exists(name));
            EXPECT_NE(summary.find("  playlist:       none written; " + name + " could not be written\n"),
                      std::string::npos)
                << summary;
        } else {
            const std::size_t entries = parse(readFile(name)).files.size();
            ASSERT_GT(entries, 0u);
            EXPECT_NE(summary.find("  playlist:       " + name + " (" + std::to_string(entries) +
                                   (entries == 1 ? " entry" : " entries") + ")\n"),
                      std::string::npos)
                << summary;
        }
    }
}

// 2027-01-04T14:00:00.000Z, and a clock the tests move.
constexpr std::int64_t kNoon = 1799071200000;
std::int64_t testNow = kNoon;
std::int64_t testClock() { return testNow; }

TEST(HlsPlaylist, DatesAndTimesAreWrittenAndReadBackInUtcWithMilliseconds) {
    const struct {
        std::int64_t milliseconds;
        const char *text;
    } cases[] = {{0, "1970-01-01T00:00:00.000Z"},
                 {kNoon + 123, "2027-01-04T14:00:00.123Z"},
                 {951782400000 - 1, "2000-02-28T23:59:59.999Z"},
                 {951782400000 + 86400000, "2000-03-01T00:00:00.000Z"},  // 2000 is a leap year
                 {4107542400000, "2100-03-01T00:00:00.000Z"},            // 2100 is not
                 {-1, "1969-12-31T23:59:59.999Z"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HlsPlaylist::dateTimeText(c.milliseconds), c.text);
        EXPECT_EQ(HlsPlaylist::parseDateTime(c.text), c.milliseconds);
    }
    for (const char *bad : {"2027-01-04T14:00:00Z", "2027-01-04 14:00:00.000Z", "2027-13-04T14:00:00.000Z",
                            "2027-01-04T14:00:00.000+01:00", "2027-01-04T14:00:00.000Zx", ""})
        EXPECT_FALSE(HlsPlaylist::parseDateTime(bad).has_value()) << bad;
}

TEST(HlsPlaylist, EverySegmentGetsItsWallClockTimeAndABreakStartsTheCountAgain) {
    TempFolder folder;
    HlsSettings settings;
    settings.programDateTime = true;
    HlsPlaylist playlist(folder.file("live.m3u8"), settings);
    playlist.setWallClock(testClock);
    std::string error;
    // Each segment is added as it closes; the clock runs a little late, as
    // batches do: only the first of a span is dated by it.
    testNow = kNoon + 2400;
    ASSERT_TRUE(playlist.add(folder.file("live-00000.ts"), 2.4, false, error)) << error;
    testNow = kNoon + 4100;
    ASSERT_TRUE(playlist.add(folder.file("live-00001.ts"), 1.6, false, error)) << error;
    playlist.discontinuity();
    testNow = kNoon + 60000;
    ASSERT_TRUE(playlist.add(folder.file("live-00002.ts"), 2.0, true, error)) << error;
    EXPECT_EQ(readFile(folder.file("live.m3u8")),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-TARGETDURATION:3\n"
              "#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXT-X-PROGRAM-DATE-TIME:2027-01-04T14:00:00.000Z\n#EXTINF:2.400000,\nlive-00000.ts\n"
              "#EXT-X-PROGRAM-DATE-TIME:2027-01-04T14:00:02.400Z\n#EXTINF:1.600000,\nlive-00001.ts\n"
              "#EXT-X-DISCONTINUITY\n"
              "#EXT-X-PROGRAM-DATE-TIME:2027-01-04T14:00:58.000Z\n#EXTINF:2.000000,\nlive-00002.ts\n"
              "#EXT-X-ENDLIST\n");
    // Without the setting, no dates.
    HlsPlaylist plain(folder.file("plain.m3u8"), HlsSettings{});
    ASSERT_TRUE(plain.add(folder.file("plain-00000.ts"), 2.0, false, error)) << error;
    EXPECT_EQ(readFile(folder.file("plain.m3u8")).find("PROGRAM-DATE-TIME"), std::string::npos);
}

}  // namespace
}  // namespace tsrec
