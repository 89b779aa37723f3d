#include "output/segments.h"
#include "local_time.h"

#include "console/format.h"

#include "output/series_continuation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

namespace tsrec {

namespace {

constexpr std::size_t kListedFiles = 20;   // more are shown as the first and last few
constexpr unsigned kCheckedFiles = 10000;  // names looked at before recording

// What is left of the files a recording made.
struct Remains {
    std::vector<SegmentedOutput::File> kept;
    std::size_t made = 0, deleted = 0, replaced = 0;
};

Remains remains(const std::vector<SegmentedOutput::File> &files) {
    Remains r;
    r.made = files.size();
    for (const SegmentedOutput::File &file : files) {
        if (file.fate == SegmentedOutput::File::Fate::Deleted)
            ++r.deleted;
        else if (file.fate == SegmentedOutput::File::Fate::Replaced)
            ++r.replaced;
        else
            r.kept.push_back(file);
    }
    return r;
}

// The local time of day, for cuts at its multiples.
double secondsIntoDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t whole = std::chrono::system_clock::to_time_t(now);
    const std::tm local = localTime(whole);
    const double fraction = std::chrono::duration<double>(now - std::chrono::system_clock::from_time_t(whole)).count();
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + std::max(fraction, 0.0);
}

std::string count(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

}  // namespace

Opening<SegmentedOutput> SegmentedOutput::open(const SegmentPattern &pattern, double seconds, bool replace,
                                               std::optional<double> recordSeconds, std::optional<unsigned> wrap,
                                               std::unique_ptr<HlsPlaylist> playlist, SeriesStart start, bool atClock) {
    Opening<SegmentedOutput> result;
    const unsigned long long first = start.first;
    const auto numbered = [&](unsigned long long index) {
        return pattern.name(wrap ? (first + index) % *wrap : first + index);
    };
    if (playlist && !replace && !start.continuing && FileOutput::exists(playlist->path())) {
        result.error = FileOutput::existsMessage(playlist->path());
        return result;
    }
    // The playlist is written at the first cut; a folder in its place, which
    // --force does not replace, is refused now rather than seconds in.
    std::error_code ignored;
    if (playlist && std::filesystem::is_directory(std::filesystem::u8path(playlist->path()), ignored)) {
        result.error = "cannot write " + playlist->path() + ": it is a folder";
        return result;
    }
    // A first file in the way is refused below, by FileOutput, with its own
    // message; the later ones are looked at only when it is free.
    if (!replace && !FileOutput::exists(numbered(0))) {
        // Cuts come at a keyframe at least `seconds` apart: no more files
        // than this. Without -t the recording may run all night, and a file
        // left from an earlier series would stop it hours in, so the first
        // kCheckedFiles names are looked at.
        double files =
            recordSeconds ? std::min(*recordSeconds / seconds + 1, double{kCheckedFiles}) : double{kCheckedFiles};
        if (wrap) files = std::min(files, static_cast<double>(*wrap));
        for (unsigned long long index = 1; index < static_cast<unsigned long long>(files); ++index) {
            if (FileOutput::exists(numbered(index))) {
                result.error = FileOutput::existsMessage(numbered(index));
                return result;
            }
        }
    }
    // The names grow with the counter: the longest one the run can reach
    // is tried now (created and removed again), so a name past the
    // system's limit stops nothing hours in.
    double reach =
        recordSeconds ? std::min(*recordSeconds / seconds + 1, double{kCheckedFiles}) : double{kCheckedFiles};
    if (wrap) reach = std::min(reach, static_cast<double>(*wrap));
    const auto last = static_cast<unsigned long long>(std::max(reach, 1.0)) - 1;
    const std::string longest = numbered(last);
    if (longest.size() > numbered(0).size() && !FileOutput::exists(longest)) {
        Opening<FileOutput> probe = FileOutput::open(longest, false);
        if (!probe.output) {
            result.error = "cannot record to " + pattern.text() + ": file " + std::to_string(first + last) +
                           " of the series, which this run may reach, cannot have its name: " + probe.error;
            return result;
        }
        probe.output->discard();
    }
    const std::string name = numbered(0);
    Opening<FileOutput> opening = FileOutput::open(name, replace);
    if (!opening.output) {
        result.error = opening.error;
        return result;
    }
    result.output.reset(new SegmentedOutput(pattern, seconds, replace, std::move(opening.output), wrap,
                                            std::move(playlist), std::move(start), atClock));
    result.notes = std::move(opening.notes);
    return result;
}

SegmentedOutput::SegmentedOutput(SegmentPattern pattern, double seconds, bool replace,
                                 std::unique_ptr<FileOutput> first, std::optional<unsigned> wrap,
                                 std::unique_ptr<HlsPlaylist> playlist, SeriesStart start, bool atClock)
    : pattern_(std::move(pattern)),
      seconds_(seconds),
      replace_(replace),
      segmenter_(seconds),
      current_(std::move(first)),
      wrap_(wrap),
      playlist_(std::move(playlist)) {
    first_ = start.first;
    atClock_ = atClock;
    currentName_ = current_->path();
    for (std::string &file : start.carried) carried_.push_back({std::move(file), 0});
    if (playlist_) {
        // A jump in the stream's time ends a segment at once (a discontinuity).
        segmenter_.cutAnywhere();
        if (playlist_->target()) limitToTarget();  // an earlier run's, taken up again
    }
}

void SegmentedOutput::limitToTarget() {
    const unsigned target = *playlist_->target();
    segmenter_.limit(target);
    if (const std::string problem = HlsPlaylist::listLengthProblem(playlist_->settings().listSize, seconds_, target);
        !problem.empty())
        warn("warning: " + problem);
}

unsigned long long SegmentedOutput::number(std::size_t index) const {
    return wrap_ ? (first_ + index) % *wrap_ : first_ + index;
}

const SegmentedOutput::File *SegmentedOutput::listed(std::uint64_t number) const {
    if (number < carried_.size()) return &carried_[number];
    number -= carried_.size();
    return number < closed_.size() ? &closed_[number] : nullptr;
}

WriteOutcome SegmentedOutput::write(const std::uint8_t *data, std::size_t size) {
    if (failed_) return failure(size);
    if (atClock_) segmenter_.setClockPhase(secondsIntoDay());
    if (!segmenter_.feed(data, size, target_) || !flush()) return failure(size);
    // Bytes held back count as taken: they go out at the next PAT,
    // keyframe or the end.
    WriteOutcome outcome;
    outcome.accepted = size;
    reported_ += size;
    return outcome;
}

WriteOutcome SegmentedOutput::failure(std::size_t size) {
    failed_ = true;
    // The files hold the first streamBytes_ bytes of the stream: this
    // write's share of those is taken, and what earlier writes were told
    // was taken beyond them (held back, never written) is lost.
    WriteOutcome outcome;
    outcome.status = WriteOutcome::Status::Failed;
    outcome.error = error_;
    outcome.accepted = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, streamBytes_ > reported_ ? streamBytes_ - reported_ : 0));
    outcome.lost = static_cast<std::size_t>(reported_ > streamBytes_ ? reported_ - streamBytes_ : 0);
    reported_ = reported_ + outcome.accepted - outcome.lost;
    return outcome;
}

void SegmentedOutput::endOfStream() { ending_ = !failed_; }

void SegmentedOutput::streamBreak() {
    if (failed_) return;
    segmenter_.restart();
    // A file that holds nothing yet begins with the new stream itself.
    if (current_ && current_->bytes() == 0 && buffer_.empty()) {
        if (playlist_) playlist_->discontinuity();
    } else {
        breakPending_ = true;
    }
}

std::optional<Output::Clock::time_point> SegmentedOutput::nextSend() const {
    if (!ending_) return std::nullopt;
    return Clock::time_point::min();  // at once
}

WriteOutcome SegmentedOutput::sendDue(Clock::time_point /*now*/) {
    if (!ending_) return {};
    ending_ = false;
    if (!segmenter_.finish(target_) || !flush()) return failure(0);
    return {};
}

bool SegmentedOutput::Target::write(const std::uint8_t *data, std::size_t size) {
    output_.put(data, size, true);
    return true;
}

bool SegmentedOutput::Target::cut(const std::vector<std::uint8_t> &tables) {
    if (!output_.next()) return false;
    output_.put(tables.data(), tables.size(), false);
    return true;
}

void SegmentedOutput::put(const std::uint8_t *data, std::size_t size, bool stream) {
    buffer_.insert(buffer_.end(), data, data + size);
    if (!stream) bufferedTables_ += size;
}

bool SegmentedOutput::flush() {
    if (failed_) return false;
    if (buffer_.empty()) return true;
    const WriteOutcome outcome = current_->write(buffer_.data(), buffer_.size());
    const std::size_t accepted = outcome.accepted;
    // The copies stand at the buffer's start: a short write holds them first.
    tableBytes_ += std::min(accepted, bufferedTables_);
    streamBytes_ += accepted > bufferedTables_ ? accepted - bufferedTables_ : 0;
    buffer_.clear();
    bufferedTables_ = 0;
    if (outcome.status == WriteOutcome::Status::Written) return true;
    error_ = "cannot write " + current_->path() + ": " + outcome.error;
    return false;
}

bool SegmentedOutput::next() {
    if (!flush()) return false;
    std::string error;
    const bool closed = current_->close(error);
    // Filed once, as closed: the summary lists closed_ and current_.
    const std::string path = current_->path();
    closed_.push_back({path, current_->bytes()});
    current_.reset();
    if (!closed) {
        error_ = "cannot write " + path + ": " + error;
        return false;
    }
    if (!list(path, false, error_)) return false;
    // A reconnect's break, or a jump in the stream's time at this cut.
    if ((std::exchange(breakPending_, false) || segmenter_.cutIsJump()) && playlist_) playlist_->discontinuity();
    if (!segmenter_.cutAtKeyframe() && playlist_) playlist_->dependentSegment();
    const std::size_t index = closed_.size();
    const bool reused = wrap_ && index >= *wrap_;  // this run's own file of that number
    const std::string name = pattern_.name(number(index));
    Opening<FileOutput> opening = FileOutput::open(name, replace_ || reused);
    if (!opening.output) {
        error_ = opening.error;
        return false;
    }
    for (std::string &note : opening.notes) warn(std::move(note));
    if (reused && closed_[index - *wrap_].fate == File::Fate::Kept) {
        closed_[index - *wrap_].fate = File::Fate::Replaced;
        const std::vector<std::uint64_t> leaving = playlist_ ? playlist_->leaving() : std::vector<std::uint64_t>{};
        if (!reusedEarly_ &&
            std::find(leaving.begin(), leaving.end(), carried_.size() + index - *wrap_) != leaving.end()) {
            // Segments of one length keep 2N + 1 files on disk besides the
            // one being written: N listed, N + 1 that left.
            reusedEarly_ = true;
            warn("warning: " + name +
                 " is reused while a player that read an earlier playlist may still fetch the "
                 "segment it held; a --segment-wrap above " +
                 std::to_string(2 * playlist_->settings().listSize + 1) +
                 " (more where segment lengths vary) keeps each segment until then");
        }
    }
    current_ = std::move(opening.output);
    std::lock_guard<std::mutex> lock(currentMutex_);
    currentName_ = current_->path();
    return true;
}

bool SegmentedOutput::list(const std::string &file, bool ended, std::string &error) {
    if (!playlist_) return true;
    if (!playlist_->target()) {
        // Fixed at the first playlist, for its life: no segment the cuts
        // make at the keyframe rhythm seen so far is longer, and those the
        // stream would make longer are cut at it.
        playlist_->fixTarget(static_cast<unsigned>(std::ceil(segmenter_.longestFileSeconds() - 1e-6)));
        limitToTarget();
    }
    // Inside a cut the segmenter tells the length of the file just ended.
    const double seconds = segmenter_.fileSeconds();
    if (seconds > *playlist_->target() + 1e-6 && !std::exchange(overTarget_, true))
        warn("warning: " + file + " lasts " + formatSeconds(seconds) +
             ", longer than the playlist's target duration of " + formatSeconds(*playlist_->target()) +
             " (it holds no picture to cut at); players may stall on it");
    if (!playlist_->add(file, seconds, ended, error)) return false;
    // Every file is added once, in order: a segment's number is its place
    // in closed_, after the earlier run's carried_. One that left goes once
    // no player can want it any more (the files a wrap reused are another
    // segment's by then).
    for (const std::uint64_t number : playlist_->takeExpired()) {
        File *file = listed(number);
        if (!playlist_->settings().deleteOld || file == nullptr) continue;
        File &old = *file;
        if (old.fate != File::Fate::Kept) continue;
        std::string reason;
        // A file gone already (removed by hand) is no failure of the recording.
        if (!FileOutput::exists(old.name) || FileOutput::remove(old.name, reason)) {
            old.fate = File::Fate::Deleted;
            continue;
        }
        // The recording goes on; the file stays, listed in the summary.
        if (undeletable_++ == 0) {
            firstUndeletable_ = old.name + ": " + reason;
            warn("warning: cannot delete " + old.name + ", which left the playlist (" + reason +
                 "); recording goes on, and the summary counts the files left behind");
        }
    }
    return true;
}

void SegmentedOutput::warn(std::string text) {
    std::lock_guard<std::mutex> lock(warningsMutex_);
    warnings_.push_back(std::move(text));
}

bool SegmentedOutput::close(std::string &error) {
    if (!current_) {  // a cut failed: closing the old file, listing it or opening the next
        if (failed_) error = error_;
        return !failed_;
    }
    if (failed_ || !segmenter_.finish(target_) || !flush()) {
        failed_ = true;
        error = error_;
        std::string ignored;
        current_->close(ignored);
        return false;
    }
    if (!current_->close(error)) return false;
    noteLeftovers();
    return list(current_->path(), true, error);
}

void SegmentedOutput::noteLeftovers() {
    // --force replaced the files this run reached; those of a longer
    // earlier series after them are still there, and a glob would mix the
    // two recordings. (With a wrap the run's own numbers come round again.)
    // The folder is read, not the names after this run's tried in turn: a
    // run with --hls-delete that crashed left only its later files, after
    // a gap.
    if (!replace_ || wrap_) return;
    const unsigned long long first = first_ + closed_.size() + 1;
    std::map<unsigned long long, std::string> series;
    std::string unreadable;
    if (!pattern_.namedInFile() || !scanSeries(pattern_, series, unreadable)) {
        series.clear();  // the names in turn, then
        for (unsigned long long n = first; n - first < kCheckedFiles && FileOutput::exists(pattern_.name(n)); ++n)
            series[n] = pattern_.name(n);
    }
    const auto later = series.lower_bound(first);
    const auto count = static_cast<std::size_t>(std::distance(later, series.end()));
    if (count == 0) return;
    warn("warning: " + later->second +
         (count == 1 ? std::string(", a file")
                     : " to " + series.rbegin()->second + ", " + std::to_string(count) + " files") +
         " of an earlier recording, " + (count == 1 ? "is" : "are") + " still there after this one's; remove " +
         (count == 1 ? "it" : "them") + " before taking the series as one");
}

std::vector<std::string> SegmentedOutput::takeWarnings() {
    std::lock_guard<std::mutex> lock(warningsMutex_);
    return std::exchange(warnings_, {});
}

void SegmentedOutput::discard() {
    if (current_ && closed_.empty()) current_->discard();
}

std::string SegmentedOutput::destination() const { return playlist_ ? playlist_->path() : pattern_.text(); }

std::string SegmentedOutput::currentFile() const {
    std::lock_guard<std::mutex> lock(currentMutex_);
    return currentName_;
}

std::string SegmentedOutput::writeFailure(const std::string &error, std::uint64_t writtenBytes) const {
    const Remains r = remains(files());
    std::string text = error + "; recording stopped, the " + std::to_string(writtenBytes) + " bytes before it ";
    if (r.deleted == 0 && r.replaced == 0) return text + "are in the files listed below";
    return text + "went to the " + std::to_string(r.made) + " files made, of which the " +
           count(r.kept.size(), " listed below remains", " listed below remain") + "; the others were " +
           (r.deleted > 0 ? "deleted after they left the playlist" : "") +
           (r.deleted > 0 && r.replaced > 0 ? " or " : "") +
           (r.replaced > 0 ? "replaced by later files of their number" : "");
}

std::vector<SegmentedOutput::File> SegmentedOutput::files() const {
    std::vector<File> files = closed_;
    // Not one whose first write over an earlier file failed: that file is
    // the earlier one, kept as it was.
    if (current_ && (current_->created() || current_->bytes() > 0 || !failed_))
        files.push_back({current_->path(), current_->bytes()});
    return files;
}

std::string SegmentedOutput::summaryDetails() const {
    const Remains r = remains(files());
    const bool deletes = playlist_ && playlist_->settings().deleteOld;
    std::string text = "  files:          " + std::to_string(r.made);
    // Where files went away, the count says so and only those left are listed.
    if (deletes || r.replaced > 0) {
        text += " made";
        if (deletes)
            text += ", " + count(r.deleted, " deleted after it left", " deleted after they left") + " the playlist";
        if (r.replaced > 0)
            text += ", " + count(r.replaced, " replaced by a later file of its number",
                                 " replaced by later files of their number");
        text += ", " + count(r.kept.size(), " remains", " remain");
    }
    text += '\n';
    const std::vector<File> &kept = r.kept;
    std::size_t i = 0;
    while (i < kept.size()) {
        if (kept.size() > kListedFiles && i == kListedFiles / 2) {
            text += "    ... " + std::to_string(kept.size() - kListedFiles) + " more\n";
            i = kept.size() - kListedFiles / 2;
        }
        text += "    " + kept[i].name + "  " + std::to_string(kept[i].bytes) + " bytes\n";
        ++i;
    }
    if (deletes) {
        // Kept for the players that read a list still naming them.
        std::vector<std::string> names;
        std::vector<std::uint64_t> numbers;
        for (const std::uint64_t number : playlist_->leaving()) {
            const File *file = listed(number);
            if (file != nullptr && file->fate == File::Fate::Kept) {
                names.push_back(file->name);
                numbers.push_back(number);
            }
        }
        if (!names.empty()) {
            const bool run = names.size() > 2 && numbers.back() - numbers.front() + 1 == numbers.size();
            std::string which = names.front();
            for (std::size_t k = 1; k < names.size() && !run; ++k) which += ", " + names[k];
            if (run) which += " to " + names.back();
            const bool one = names.size() == 1;
            text += "  kept for now:   " + count(names.size(), " file", " files") +
                    " that left the playlist shortly before the end (" + which +
                    "): a player that read an earlier playlist may still fetch " + (one ? "it" : "them") + "; delete " +
                    (one ? "it" : "them") + " once none can\n";
        }
    }
    if (undeletable_ > 0) {
        text += "  not deleted:    " + count(undeletable_, " file that left", " files that left") + " the playlist (" +
                (undeletable_ == 1 ? "" : "the first, ") + firstUndeletable_ + ")\n";
    }
    if (const auto earlier = static_cast<std::size_t>(std::count_if(
            carried_.begin(), carried_.end(), [](const File &file) { return file.fate == File::Fate::Deleted; }));
        earlier > 0) {
        text += "  earlier files:  " +
                count(earlier, " of the earlier run's deleted after it left",
                      " of the earlier run's deleted after they left") +
                " the playlist\n";
    }
    if (playlist_) {
        // As it stands on disk: a failed write left the one before.
        const std::optional<std::size_t> entries = playlist_->written();
        text += "  playlist:       " +
                (entries ? playlist_->path() + " (" + count(*entries, " entry", " entries") + ")"
                         : "none written; " + playlist_->path() + " could not be written") +
                '\n';
    }
    if (segmenter_.insertedTables() > 0) {
        text += "  PAT/PMT copies: put at the start of " + std::to_string(segmenter_.insertedTables()) +
                (segmenter_.insertedTables() == 1 ? " file" : " files") +
                " (the encoder sent none right before their keyframe); they add " + std::to_string(tableBytes_) +
                " bytes to those written\n";
    }
    return text;
}

}  // namespace tsrec
