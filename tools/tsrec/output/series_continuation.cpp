/*
 * Works out how a new recording can go on from the files, and perhaps the HLS playlist, that an
 * earlier run left behind. continueSeries() leads: it takes the series' files by number from
 * scanSeries(), then either checks that they run without a gap or has readPlaylist() parse the
 * playlist text and matches its entries against those files. The result holds the next file
 * number, the files carried over, the playlist state to resume and notes for the user. The code
 * here only reads the disk, and a refusal comes back as an empty result with the reason in
 * `error`.
 */
#include "output/series_continuation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace tsrec {

namespace {

namespace fs = std::filesystem;

// Gives the offset of the file name in a path, taking both kinds of slash as separators: 4 for
// "rec/a.ts", 0 when there is no folder.
std::size_t baseStart(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

// Returns -1 for a character that is no hex digit, which uriToName() uses to tell an escape from a
// plain percent sign.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A segment line as a player would ask for it: %XX escapes decoded.
std::string uriToName(const std::string &uri) {
    std::string name;
    for (std::size_t at = 0; at < uri.size(); ++at) {
        // Both digits must lie inside the string, so a cut-off or malformed escape such as "%2" or
        // "%zz" is kept as it stands. In "a%20b" the digits give 2 * 16 + 0 = 32, a space, and the
        // loop goes on at "b".
        if (uri[at] == '%' && at + 2 < uri.size() && hexDigit(uri[at + 1]) >= 0 && hexDigit(uri[at + 2]) >= 0) {
            name += static_cast<char>(hexDigit(uri[at + 1]) * 16 + hexDigit(uri[at + 2]));
            at += 2;
        } else {
            name += uri[at];
        }
    }
    return name;
}

// Sets `rest` only on a match, so a failed test in readPlaylist()'s chain leaves it as it was. A
// text shorter than the prefix compares unequal.
bool startsWith(const std::string &text, const char *prefix, std::string &rest) {
    const std::size_t n = std::char_traits<char>::length(prefix);
    if (text.compare(0, n, prefix) != 0) return false;
    rest = text.substr(n);
    return true;
}

bool wholeNumber(const std::string &text, std::uint64_t &value) {
    // Eighteen digits stay below 10^18, so the sum below cannot overflow 64 bits. Signs, spaces
    // and an empty text are refused too. After a failure `value` may hold a part of the number
    // ("12x" leaves 12), so use it only on true.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Needs at least one file, since it dereferences both ends of the map; a single file is named
// twice.
std::string span(const std::map<unsigned long long, std::string> &files) {
    return files.begin()->second + " to " + files.rbegin()->second;
}

}  // namespace

// Fills `files` with the series' files on disk, keyed and so sorted by number, each with the
// pattern's folder in front. A folder that does not exist counts as a series without files, not as
// an error. On false `files` may be partly filled.
bool scanSeries(const SegmentPattern &pattern, std::map<unsigned long long, std::string> &files, std::string &error) {
    files.clear();
    const std::string folder = pattern.folder();
    std::error_code code;
    const fs::path where = fs::u8path(folder.empty() ? "." : folder);
    if (!fs::exists(where, code)) return true;
    // Built outside the loop that finds the files.
    const auto twoOfOneNumber = [](unsigned long long index, const std::string &first, const std::string &second) {
        return "two files of the series have number " + std::to_string(index) + " (" + first + " and " + second +
               "), so it is not one series to go on from";
    };
    // The error_code forms do not throw: a failure to open or to advance sets `code` and ends the
    // loop, so the check after it tells a folder read to its end from one that broke off. Without
    // that check, a partial listing could give a next number that is already taken.
    fs::directory_iterator it(where, code);
    for (; !code && it != fs::directory_iterator(); it.increment(code)) {
        const std::string name = it->path().filename().u8string();
        if (const std::optional<unsigned long long> index = pattern.indexOf(name)) {
            // Two names can only be kept apart by number here, so a second file of the same number
            // is refused rather than replacing the first in the map.
            if (files.count(*index) > 0) {
                error = twoOfOneNumber(*index, files[*index], folder + name);
                return false;
            }
            files[*index] = folder + name;
        }
    }
    if (code) {
        error = "cannot read the folder " + (folder.empty() ? std::string(".") : folder) + ": " + code.message();
        return false;
    }
    return true;
}

// Parses strictly: a line that is not recognised, or a once-only tag that comes again, ends in a
// refusal instead of being dropped from the resumed state. `numbers` and the entries are filled in
// step, so index i means the same segment in both. After a refusal `numbers` may hold the segments
// read so far.
std::optional<HlsPlaylist::Resumed> readPlaylist(const std::string &text, const SegmentPattern &pattern,
                                                 std::vector<unsigned long long> &numbers, std::string &error) {
    HlsPlaylist::Resumed resumed;
    numbers.clear();
    std::istringstream lines(text);
    std::string line, rest;
    std::size_t lineNumber = 0;
    bool header = false, version = false, target = false, sequence = false, ended = false;
    bool discontinuity = false;
    std::optional<std::int64_t> dateTime;
    bool haveDuration = false;
    double duration = 0;
    const auto refuse = [&](const std::string &why) {
        error = "line " + std::to_string(lineNumber) + " " + why;
        return std::nullopt;
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        // The file is read in binary, so a CRLF line still ends in its CR here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (ended) return refuse("follows #EXT-X-ENDLIST");
        std::uint64_t value = 0;
        if (!header) {
            if (line != "#EXTM3U") return refuse("is not #EXTM3U: this is no playlist");
            header = true;
        } else if (startsWith(line, "#EXT-X-VERSION:", rest) && !version && wholeNumber(rest, value)) {
            version = true;
        } else if (startsWith(line, "#EXT-X-TARGETDURATION:", rest) && !target && wholeNumber(rest, value)) {
            target = true;
            // Capped before the cast, so that a huge number is not cut down to an arbitrary small
            // one in `unsigned`.
            resumed.targetSeconds = static_cast<unsigned>(std::min<std::uint64_t>(value, 1000000));
        } else if (startsWith(line, "#EXT-X-MEDIA-SEQUENCE:", rest) && !sequence && wholeNumber(rest, value)) {
            sequence = true;
            resumed.sequence = value;
        } else if (startsWith(line, "#EXT-X-DISCONTINUITY-SEQUENCE:", rest) && wholeNumber(rest, value)) {
            resumed.discontinuities = value;
        } else if (line == "#EXT-X-DISCONTINUITY") {
            discontinuity = true;
        } else if (line == "#EXT-X-INDEPENDENT-SEGMENTS") {
        } else if (startsWith(line, "#EXT-X-PROGRAM-DATE-TIME:", rest) && !dateTime) {
            dateTime = HlsPlaylist::parseDateTime(rest);
            if (!dateTime) return refuse("has a date and time tsrec did not write");
        } else if (startsWith(line, "#EXTINF:", rest) && !haveDuration) {
            char *end = nullptr;
            const double seconds = std::strtod(rest.c_str(), &end);
            // Needs a number directly followed by a comma, as in "6.006,". The comparison is
            // negated so that NaN, which fails every comparison, is refused along with negative
            // lengths.
            if (end == rest.c_str() || *end != ',' || !(seconds >= 0))
                return refuse("has a length tsrec did not write");
            duration = seconds;
            haveDuration = true;
        } else if (line == "#EXT-X-ENDLIST") {
            ended = true;
        } else if (line[0] == '#') {
            return refuse("holds " + line.substr(0, line.find(':')) + ", which tsrec does not write");
        } else {
            if (!haveDuration) return refuse("names " + line + " without #EXTINF before it");
            const std::string name = uriToName(line);
            // Tested after decoding, so a slash written as %2F is caught as well: a segment has to
            // lie in the pattern's own folder.
            const std::optional<unsigned long long> index =
                name.find_first_of("/\\") == std::string::npos ? pattern.indexOf(name) : std::nullopt;
            if (!index)
                return refuse("names " + line + ", which is not a segment of this playlist (" +
                              pattern.text().substr(baseStart(pattern.text())) + ")");
            // Strictly rising, so duplicates are refused, and so is a list that wrapped, such as
            // 8, 9, 0. continueSeries() relies on this when it takes front() and back() as the
            // lowest and highest listed numbers.
            if (!numbers.empty() && *index <= numbers.back())
                return refuse("names " + line + " after a later segment: tsrec lists them in order");
            numbers.push_back(*index);
            // The length, discontinuity and date tags seen since the last segment belong to this
            // one, and are cleared so that they do not carry over to the next.
            resumed.entries.push_back({pattern.folder() + name, duration, 0, discontinuity, dateTime});
            haveDuration = false;
            discontinuity = false;
            dateTime.reset();
        }
    }
    if (!header) {
        error = "it is empty";
        return std::nullopt;
    }
    // The version and the discontinuity sequence may be missing; these two may not.
    if (!target || !sequence) {
        error = "it has no #EXT-X-TARGETDURATION or #EXT-X-MEDIA-SEQUENCE";
        return std::nullopt;
    }
    if (haveDuration) {
        error = "its last #EXTINF names no segment";
        return std::nullopt;
    }
    return resumed;
}

// `playlistPath` is null when the recording keeps no playlist. `first` is the number to start from
// if there are no earlier files; otherwise numbering goes on after the highest one found.
std::optional<Continuation> continueSeries(const SegmentPattern &pattern, const std::string *playlistPath,
                                           unsigned long long first, std::string &error) {
    Continuation result;
    result.next = first;
    const std::string refusal = "cannot continue " + (playlistPath ? *playlistPath : pattern.text()) + ": ";
    const std::string nothing = "; nothing was changed (move the files away, or record to another name)";
    // scanSeries() looks through one folder and matches file names only, so it could not find a
    // series whose counter is in the folder's name.
    if (!pattern.namedInFile()) {
        error = refusal + "the counter is in the folder's name; --continue needs it in the file's";
        return std::nullopt;
    }
    if (!scanSeries(pattern, result.files, error)) {
        error = refusal + error + nothing;
        return std::nullopt;
    }
    // Files 3, 4 and 5 give 6, whatever `first` says.
    if (!result.files.empty()) result.next = result.files.rbegin()->first + 1;

    std::string text;
    bool playlistFound = false;
    if (playlistPath) {
        std::ifstream in(fs::u8path(*playlistPath), std::ios::binary);
        if (in) {
            playlistFound = true;
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) {
                error = refusal + "cannot read it" + nothing;
                // A playlist that exists but cannot be opened is refused. Only one that is truly
                // absent falls through to the plain series below.
                return std::nullopt;
            }
        } else if (std::error_code code; fs::exists(fs::u8path(*playlistPath), code)) {
            error = refusal + "cannot read it" + nothing;
            return std::nullopt;
        }
    }

    if (!playlistFound) {
        // A plain series: its numbers run without a gap, so "the next one"
        // means one thing.
        const auto missingBetween = [&](unsigned long long number, const std::string &before,
                                        const std::string &after) {
            return refusal + "file " + std::to_string(number) + " is missing between " + before + " and " + after +
                   ", so these are not one series to go on from" + nothing;
        };
        for (auto it = result.files.begin(); it != result.files.end(); ++it) {
            const auto following = std::next(it);
            // With files 3, 4 and 6, the step from 4 finds 6 instead of 5 and names file 5 as
            // missing. The series may begin at any number. This check is for runs without a
            // playlist; with one, unlisted numbers may have gaps.
            if (following != result.files.end() && following->first != it->first + 1) {
                error = missingBetween(it->first + 1, it->second, following->second);
                return std::nullopt;
            }
        }
        if (!result.files.empty())
            result.notes.push_back(
                "continuing the series " + pattern.text() + " after " + span(result.files) +
                (playlistPath ? " (there was no playlist: a new one lists this run's segments)" : ""));
        return result;
    }

    std::vector<unsigned long long> listed;
    std::optional<HlsPlaylist::Resumed> resumed = readPlaylist(text, pattern, listed, error);
    if (!resumed) {
        error = refusal + "it is not a playlist tsrec wrote (" + error + ")" + nothing;
        return std::nullopt;
    }
    const auto listsMissing = [&](const std::string &file) {
        return refusal + "it lists " + file + ", which is missing" + nothing;
    };
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // The numbers were read from the playlist and `files` from the disk, so this is where the
        // two are first held against each other.
        if (result.files.count(listed[i]) == 0) {
            error = listsMissing(resumed->entries[i].file);
            return std::nullopt;
        }
    }
    if (!listed.empty()) result.next = std::max(result.next, listed.back() + 1);
    // Files below the list left it in the earlier run and may still be
    // wanted; --hls-delete takes them when their time comes. Those after it
    // were being written when that run ended.
    const unsigned long long firstListed = listed.empty() ? result.next : listed.front();
    std::vector<std::string> unlisted;
    // With files 1 to 7 and a playlist of 3 to 5, files 1 and 2 are carried and add 2 to
    // leftBefore, 6 and 7 are unlisted, and new files start at 8. Listed files are skipped here
    // and come from the entries below. With an empty list the limit is the next number, above
    // every file found, so all of them are carried.
    for (const auto &[number, file] : result.files) {
        if (number < firstListed) {
            result.carried.push_back(file);
            ++resumed->leftBefore;
        } else if (listed.empty() || number > listed.back()) {
            unlisted.push_back(file);
        }
    }
    // Appended after the files that left the list, which keeps `carried` in rising order of
    // number.
    for (const HlsPlaylist::Entry &entry : resumed->entries) result.carried.push_back(entry.file);
    result.notes.push_back("continuing " + *playlistPath + ": " + std::to_string(resumed->entries.size()) +
                           (resumed->entries.size() == 1 ? " entry" : " entries") + " kept, media sequence " +
                           std::to_string(resumed->sequence) + ", new segments from " + pattern.name(result.next) +
                           " after a discontinuity");
    if (!unlisted.empty())
        result.notes.push_back(unlisted.front() + (unlisted.size() == 1 ? "" : " to " + unlisted.back()) +
                               ", written when the earlier run ended, " + (unlisted.size() == 1 ? "is" : "are") +
                               " not in the playlist and stay" + (unlisted.size() == 1 ? "s" : "") + " as " +
                               (unlisted.size() == 1 ? "it is" : "they are"));
    // Moved last, because the notes above still read the entries and the sequence.
    result.playlist = std::move(*resumed);
    return result;
}

}  // namespace tsrec
