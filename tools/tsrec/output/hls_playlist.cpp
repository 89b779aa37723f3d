#include "output/hls_playlist.h"

#include "console/format.h"
#include "output/file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tsrec {

namespace {

constexpr char kSuffix[] = ".m3u8";

// Where the folder part of a path ends (after its last separator).
std::size_t baseStart(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

// A segment's name as the relative URI a player resolves against the
// playlist's: the characters that would change what it points to are
// percent-encoded (`%` an escape, `#` a fragment, `?` a query, `:` a
// scheme), and controls. Spaces and UTF-8 stay as they are, as players
// take them, and ffmpeg reading the playlist as a local file finds them.
std::string segmentUri(const std::string &name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%' || c == '#' || c == '?' || c == ':') {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        } else {
            uri += c;
        }
    }
    return uri;
}

std::string extinfSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

std::int64_t systemMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back (the civil-calendar arithmetic of 400-year eras), so that no time
// zone or C library of the system takes part.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void civilFromDays(std::int64_t days, std::int64_t &year, unsigned &month, unsigned &day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

}  // namespace

std::string HlsPlaylist::dateTimeText(std::int64_t milliseconds) {
    constexpr std::int64_t kDay = 86400000;
    const std::int64_t days = (milliseconds >= 0 ? milliseconds : milliseconds - kDay + 1) / kDay;
    const std::int64_t inDay = milliseconds - days * kDay;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    // Room for any year and negative fields, which GCC cannot rule out
    // (-Wformat-truncation); the text itself is 24 characters.
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  month, day, static_cast<long long>(inDay / 3600000), static_cast<long long>(inDay / 60000 % 60),
                  static_cast<long long>(inDay / 1000 % 60), static_cast<long long>(inDay % 1000));
    return text;
}

std::optional<std::int64_t> HlsPlaylist::parseDateTime(const std::string &text) {
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    char zone = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u.%3u%c%n", &year, &month, &day, &hour, &minute, &second,
                    &millisecond, &zone, &used) != 8 ||
        static_cast<std::size_t>(used) != text.size() || zone != 'Z' || month < 1 || month > 12 || day < 1 ||
        day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return ((daysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000 +
           static_cast<std::int64_t>(second) * 1000 + millisecond;
}

bool HlsPlaylist::isPlaylist(const std::string &path) {
    const std::size_t n = sizeof kSuffix - 1;
    if (path.size() < n) return false;
    // Only the path's letters are folded, so kSuffix itself must stay in lower case.
    return std::equal(path.end() - static_cast<std::ptrdiff_t>(n), path.end(), kSuffix,
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

std::string HlsPlaylist::nameProblem(const std::string &path) {
    const std::string base = path.substr(baseStart(path));
    // A bare ".m3u8", with or without a folder, stops here; past this line the base name has at
    // least six characters, so base[0] exists.
    if (base.size() <= sizeof kSuffix - 1) return path + " names no playlist: give it a name before .m3u8 (live.m3u8)";
    // The segments' names are lines of the playlist: a line break would
    // split one, and a line that starts with # is taken for a tag.
    if (base.find_first_of("\r\n") != std::string::npos)
        return "the playlist name " + path + " holds a line break, which would break the playlist's lines";
    if (base[0] == '#')
        return "the playlist name " + path + " starts with #, which would make its segments' lines tags";
    return {};
}

std::string HlsPlaylist::segmentPattern(const std::string &path) {
    std::string pattern;
    // The whole path is walked, so a % in a folder name is doubled too: a%b/100%.m3u8 gives
    // a%%b/100%%-%05d.ts. A path shorter than the suffix would make the length wrap around.
    for (const char c : path.substr(0, path.size() - (sizeof kSuffix - 1))) {
        pattern += c;
        if (c == '%') pattern += '%';
    }
    return pattern + "-%05d.ts";
}

std::string HlsPlaylist::listLengthProblem(unsigned listSize, double segmentSeconds, unsigned targetSeconds) {
    if (listSize == 0 || segmentSeconds <= 0) return {};
    const double needed = 3.0 * targetSeconds;
    if (listSize * segmentSeconds >= needed - 1e-9) return {};
    const auto smallest = static_cast<unsigned>(std::ceil(needed / segmentSeconds - 1e-9));
    return "--hls-list-size " + std::to_string(listSize) + " keeps about " + formatSeconds(listSize * segmentSeconds) +
           " of " + formatSeconds(segmentSeconds) + " segments, less than the three target durations of " +
           formatSeconds(targetSeconds) + " (" + formatSeconds(needed) +
           ") a live playlist must last, or players stall at its end; --hls-list-size " + std::to_string(smallest) +
           " or more holds them";
}

HlsPlaylist::HlsPlaylist(std::string path, HlsSettings settings)
    : path_(std::move(path)), settings_(settings), wallClock_(systemMilliseconds) {}

std::string HlsPlaylist::render(const std::deque<Entry> &entries, std::uint64_t sequence, unsigned targetSeconds,
                                bool ended, std::uint64_t discontinuities, bool independent) {
    // Every segment starts with PAT, PMT and a keyframe (the segmenter cuts
    // so, unless the target duration forced a cut), so a player may begin
    // at any of them. Version 3 covers the decimal durations; the other
    // tags need none.
    std::string text = std::string("#EXTM3U\n#EXT-X-VERSION:3\n") +
                       (independent ? "#EXT-X-INDEPENDENT-SEGMENTS\n" : "") +
                       "#EXT-X-TARGETDURATION:" + std::to_string(targetSeconds) +
                       "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) + '\n';
    // Players match the breaks of successive lists by this count (RFC 8216, 4.3.3.3).
    if (discontinuities > 0) text += "#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(discontinuities) + '\n';
    for (const Entry &entry : entries) {
        if (entry.discontinuity) text += "#EXT-X-DISCONTINUITY\n";
        if (entry.programDateTime) text += "#EXT-X-PROGRAM-DATE-TIME:" + dateTimeText(*entry.programDateTime) + '\n';
        text += "#EXTINF:" + extinfSeconds(entry.seconds) + ",\n" +
                segmentUri(entry.file.substr(baseStart(entry.file))) + '\n';
    }
    if (ended) text += "#EXT-X-ENDLIST\n";
    return text;
}

void HlsPlaylist::resume(Resumed resumed) {
    entries_ = std::move(resumed.entries);
    sequence_ = resumed.sequence;
    discontinuities_ = resumed.discontinuities;
    // The earlier run's target goes on: it must not change in the list's life.
    targetSeconds_ = std::max(1u, resumed.targetSeconds);
    targetFixed_ = true;
    number_ = resumed.leftBefore;
    double length = 0;
    for (const Entry &entry : entries_) length += entry.seconds;
    streamSeconds_ = length;
    // Those that left the earlier list: a player may want them for as long
    // as the longest list plays, and the earlier run's own clock is gone.
    for (std::uint64_t number = 0; number < resumed.leftBefore; ++number)
        leaving_.push_back({number, streamSeconds_ + length + targetSeconds_});
    for (Entry &entry : entries_) entry.longestList = std::max(entry.longestList, length);
    discontinuityNext_ = true;
}

bool HlsPlaylist::add(const std::string &file, double seconds, bool ended, std::string &error) {
    const bool fresh = std::exchange(discontinuityNext_, false);
    std::optional<std::int64_t> dateTime;
    if (settings_.programDateTime) {
        // A segment is added as it closes: the first of a span began its
        // length before now; the others follow it by the stream's time, so
        // the dates agree with the durations until the next break.
        if (!spanStart_ || fresh) {
            spanStart_ = wallClock_() - std::llround(seconds * 1000);
            spanSeconds_ = 0;
        }
        dateTime = *spanStart_ + std::llround(spanSeconds_ * 1000);
        spanSeconds_ += seconds;
    }
    entries_.push_back({file, seconds, 0, fresh, dateTime});
    streamSeconds_ += seconds;
    fixTarget(static_cast<unsigned>(std::ceil(seconds - 1e-6)));
    while (settings_.listSize > 0 && entries_.size() > settings_.listSize) {
        const Entry &left = entries_.front();
        // It leaves now, as this list takes the place of the last one.
        leaving_.push_back({number_, streamSeconds_ + left.seconds + left.longestList});
        if (left.discontinuity) ++discontinuities_;
        entries_.pop_front();
        ++sequence_;
        ++number_;
    }
    if (settings_.listSize > 0) {
        double length = 0;
        for (const Entry &entry : entries_) length += entry.seconds;
        for (Entry &entry : entries_) entry.longestList = std::max(entry.longestList, length);
    }
    return write(ended, error);
}

void HlsPlaylist::fixTarget(unsigned seconds) {
    if (std::exchange(targetFixed_, true)) return;
    targetSeconds_ = std::max(1u, seconds);
}

std::optional<unsigned> HlsPlaylist::target() const {
    return targetFixed_ ? std::optional<unsigned>(targetSeconds_) : std::nullopt;
}

std::vector<std::uint64_t> HlsPlaylist::takeExpired() {
    std::vector<std::uint64_t> expired;
    // The lengths are sums of 90 kHz ticks: within a microsecond is on time.
    const auto due = [this](const Leaving &left) { return left.until <= streamSeconds_ + 1e-6; };
    // Collected in a pass of its own, as remove_if leaves no usable copies of what it removes.
    // Stream time moves in add() alone, so a second call before the next add() gives nothing.
    for (const Leaving &left : leaving_)
        if (due(left)) expired.push_back(left.number);
    leaving_.erase(std::remove_if(leaving_.begin(), leaving_.end(), due), leaving_.end());
    return expired;
}

std::vector<std::uint64_t> HlsPlaylist::leaving() const {
    std::vector<std::uint64_t> numbers;
    for (const Leaving &left : leaving_) numbers.push_back(left.number);
    return numbers;
}

bool HlsPlaylist::write(bool ended, std::string &error) {
    const std::string text = render(entries_, sequence_, targetSeconds_, ended, discontinuities_, independent_);
    if (!FileOutput::replaceWhole(path_, text, error)) return false;
    written_ = entries_.size();
    return true;
}

}  // namespace tsrec
