#include "session.h"

#include "console/device_removal.h"
#include "console/escape.h"
#include "console/format.h"
#include "console/warnings.h"
#include "library/lines.h"
#include "output/file.h"
#include "output/open.h"
#include "settings.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tsrec {

namespace {

using Clock = MainWait::Clock;

// A -t of 1e12 seconds counts as 1e7, about 115 days.
Clock::time_point after(Clock::time_point start, double seconds) {
    // Longer than any run; keeps huge --wait or -t values from overflowing.
    constexpr double kLongest = 1e7;
    return start +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, kLongest)));
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string optionName(Field field) {
    // The default setting only gives describeField a value to print; the cut at the first space
    // drops it again.
    const std::string option = describeField(field, EncodingSetting{});
    return option.substr(0, option.find(' '));
}

// "frame rate", "frame rate and video bitrate", "a, b and c".
std::string fieldList(const std::vector<Field> &fields, std::string (*name)(Field) = fieldName) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Of three names the second gets ", " before it and the third " and "; of two, the second
        // gets " and ".
        if (i > 0) text += i + 1 == fields.size() ? " and " : ", ";
        text += name(fields[i]);
    }
    return text;
}

// A full batch can take seconds at a low rate: with --stall-timeout the
// library hands the bytes on well within it, so a quiet batch buffer is
// never taken for a stall.
std::int32_t batchLatency(const RecordOptions &options, const Output &output) {
    const std::int32_t latency = options.latencyMs.value_or(output.watched() ? kLiveLatencyMs : 0);
    // --segment-at-clock reads the clock as batches arrive: a cut is as
    // late as they are.
    // --status tells a stall from a quiet batch buffer the same way.
    double bound = options.series.atClock ? 250 : !options.statusPath.empty() ? 1000 : 0;
    if (options.stallSeconds) bound = std::clamp(*options.stallSeconds * 1000 / 4, 1.0, bound > 0 ? bound : 1000.0);
    if (bound == 0) return latency;
    return latency == 0 ? static_cast<std::int32_t>(bound) : std::min(latency, static_cast<std::int32_t>(bound));
}

// The batch latency while a removal by the device's name is undecided.
constexpr std::int32_t kSuspectedLatencyMs = 50;

}  // namespace

Session::Session(Library &library, MainWait &mainWait, std::ostream &err, bool console, SessionConfig config)
    : library_(library), mainWait_(mainWait), err_(err), console_(console), config_(std::move(config)) {}

void Session::deviceFound(const std::string &name) {
    mainWait_.update([&] {
        if (!device_) device_ = name;
    });
}

void Session::deviceRemoved(const std::string &name) {
    mainWait_.update([&] { removals_.push_back(name); });
}

void Session::batch(const std::uint8_t *data, std::size_t size) {
    // The lock is held through the push, so once setQueue(nullptr) returns, no push into the old
    // queue is still running. capture() relies on this, as the queue is one of its locals. Data
    // that comes while no queue is set is dropped.
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (queue_ != nullptr) queue_->push(data, size);
}

void Session::setQueue(BatchQueue *queue) {
    std::lock_guard<std::mutex> lock(batchMutex_);
    queue_ = queue;
}

void Session::message(const std::string &text) {
    if (progress_) err_ << progress_->clear();
    err_ << "tsrec: " << config_.label << text << '\n' << std::flush;
    if (log_) log_->write("tsrec: " + config_.label + text);
}

void Session::note(const std::string &text) {
    if (!quiet_)
        message(text);
    else if (log_)
        log_->write("tsrec: " + text);  // -q keeps the console quiet, not the night's log
}

void Session::fail(const std::string &text, const std::vector<std::string> &libraryDetail) {
    message(text);
    // In verbose mode libraryLines() has shown these lines already when it took them.
    if (!verbose_) showLibraryLines(libraryDetail, "  library: ");
}

void Session::showLibraryLines(const std::vector<std::string> &lines, const char *prefix) {
    // They carry device and mode names, which the device chose.
    for (const std::string &line : lines) {
        err_ << prefix << escapeControls(line) << '\n';
        if (log_) log_->write(prefix + escapeControls(line));
    }
    err_ << std::flush;
}

std::vector<std::string> Session::libraryLines() {
    std::vector<std::string> lines = library_.takeLines();
    if (verbose_ && !lines.empty()) {
        if (progress_) err_ << progress_->clear();
        showLibraryLines(lines, "library: ");
    }
    return lines;
}

void Session::draw(const std::string &text) {
    if (!text.empty()) err_ << text << std::flush;
}

int Session::withDevice(double waitSeconds, const std::function<int()> &work) {
    const bool started = library_.start(*this);
    const std::vector<std::string> startLines = libraryLines();
    if (!started) {
        fail(startFailure(startLines, library_.serverRegistration()), startLines);
        library_.shutdown();
        libraryLines();
        return kExitFailure;
    }
    // A long --wait (a device that comes up after the machine) keeps the
    // status file fresh, so a monitor can tell waiting from gone.
    const Clock::time_point deadline = after(Clock::now(), waitSeconds);
    bool found = false;
    for (;;) {
        const Clock::time_point until =
            statusFile_ ? std::min(deadline, after(Clock::now(), config_.statusSeconds)) : deadline;
        found = mainWait_.waitUntil(until, [this] { return device_.has_value(); });
        if (found || Clock::now() >= deadline) break;
        writeStatus(true);
    }
    const std::vector<std::string> waitLines = libraryLines();
    int code = kExitFailure;
    if (mainWait_.stopRequested()) {
        message("interrupted before recording started");
    } else if (!found) {
        // A device the library skipped or could not set up may have left a line.
        fail("no encoder device found within " + formatSeconds(waitSeconds) +
                 " (is it connected? --wait gives it longer)",
             waitLines);
    } else {
        const std::string name = mainWait_.read([this] { return *device_; });
        // The library attaches the first device the SDK reports and tells
        // of no other until one is removed.
        note("device: " + shownName(name) + " (" + config_.deviceChoice + ")");
        wanted_ = name;
        status_.device = name;
        code = work();
    }
    library_.shutdown();
    libraryLines();
    return code;
}

int Session::info(const InfoOptions &options) {
    quiet_ = options.quiet;
    verbose_ = options.verbose;
    return withDevice(options.waitSeconds, [this] {
        // The report is the library's own output: it goes to standard
        // output as printed.
        const bool reported = library_.printReport();
        if (!reported) message("cannot write the device report to standard output (is it closed, or its disk full?)");
        const EncodingSetting settings = library_.readSettings();
        const std::vector<std::string> lines = libraryLines();
        const SettingsRead read = whatWasRead(lines, settings);
        if (!read.mode) {
            fail(
                "cannot read the encoder's settings (it has no current encoding mode); reconnect the device and "
                "try again",
                lines);
            return kExitFailure;
        }
        const std::vector<Field> unread = read.unread();
        err_ << "tsrec: settings:\n" << formatSettings(settings, unread) << std::flush;
        if (!unread.empty()) {
            fail("cannot read the encoder's " + fieldList(unread), lines);
            return kExitFailure;
        }
        return reported ? kExitSuccess : kExitFailure;
    });
}

SettingsRead Session::whatWasRead(const std::vector<std::string> &lines, const EncodingSetting &record) const {
    const std::optional<std::int32_t> result = library_.lastSettingsResult();
    return result ? settingsRead(*result, record) : settingsRead(lines, record);
}

bool Session::applySettings(const SettingsRequest &request) {
    const EncodingSetting current = library_.readSettings();
    std::vector<std::string> lines = libraryLines();
    const SettingsRead read = whatWasRead(lines, current);
    if (!read.mode) {
        fail("cannot read the encoder's current settings, so they can't be changed; nothing was changed or recorded",
             lines);
        return false;
    }
    // The device takes a whole record: what the request leaves out is
    // written back as read, which needs it read.
    std::vector<Field> unknown;
    for (Field field : read.unread())
        if (!requests(request, field)) unknown.push_back(field);
    if (!unknown.empty()) {
        fail("cannot read the encoder's current " + fieldList(unknown) +
                 ", which would be written back with the settings given; nothing was changed or recorded (with " +
                 fieldList(unknown, optionName) + " given too, nothing needs reading)",
             lines);
        return false;
    }

    const EncodingSetting wanted = applyRequest(current, request);
    const std::vector<Field> fields = changedFields(current, wanted);
    if (fields.empty()) {
        note("settings already as asked");
        return true;
    }
    std::string changes;
    for (Field field : fields) changes += (changes.empty() ? "" : " ") + describeField(field, wanted);
    const bool applied = library_.writeSettings(wanted);
    lines = libraryLines();
    if (applied) {
        note("settings applied: " + changes);
        return true;
    }

    // All or nothing: the device is as it was. The library's line says
    // which value it refused, if it was a value.
    // The device interface says only that it refused, not what.
    const std::optional<std::int32_t> result = library_.lastSettingsResult();
    const Refusal refused = result ? Refusal{} : refusal(lines);
    switch (refused.kind) {
        case Refusal::Kind::Value:
            if (std::find(fields.begin(), fields.end(), refused.field) != fields.end()) {
                fail("the encoder refused " + describeField(refused.field, wanted) + "; nothing was recorded", lines);
            } else {
                fail("the encoder refused its own current " + fieldName(refused.field) + " (" +
                         describeField(refused.field, wanted) +
                         ") when it was written back with the settings given; nothing was changed or recorded",
                     lines);
            }
            break;
        case Refusal::Kind::NoCopy:
            fail("the encoder's current settings could not be taken for changing; nothing was changed or recorded",
                 lines);
            break;
        case Refusal::Kind::Apply:
            fail("the encoder took every value but failed to apply the settings " + changes +
                     "; nothing was changed or recorded",
                 lines);
            break;
        case Refusal::Kind::Unknown:
            fail("the encoder refused the settings " + changes +
                     (result ? " (HRESULT " + hresultText(*result) + ")" : std::string()) + "; nothing was recorded",
                 lines);
            break;
    }
    return false;
}

bool Session::openReports(const RecordOptions &options) {
    reportsOpen_ = true;
    quiet_ = options.quiet;
    verbose_ = options.verbose;
    std::string error;
    if (!options.logPath.empty() && !(log_ = LogFile::open(options.logPath, error))) {
        message(error);
        return false;
    }
    status_ = Status{};
    status_.started = status_.since = utcNow();
    status_.output = options.output;
    if (!options.statusPath.empty() && !(statusFile_ = StatusFile::open(options.statusPath, error))) {
        message(error);
        return false;
    }
    return true;
}

void Session::setState(const std::string &state) {
    if (status_.state == state) return;
    status_.state = state;
    status_.since = utcNow();
    writeStatus(true);
}

void Session::writeStatus(bool force) {
    if (!statusFile_) return;
    const Clock::time_point now = Clock::now();
    if (!force && secondsBetween(statusWritten_, now) < config_.statusSeconds) return;
    statusWritten_ = now;
    std::string error;
    if (statusFile_->write(status_, error)) {
        statusWarned_ = false;
    } else if (!std::exchange(statusWarned_, true)) {
        message("warning: cannot update the status file " + statusFile_->path() + ": " + error +
                "; the recording goes on, and it is tried again every few seconds");
    }
}

int Session::record(const RecordOptions &options) {
    if (!openReports(options)) return kExitFailure;
    FileOutput::setFlushing(options.flush);
    Opening<> opening = openOutput(options.output, options.segmentSeconds, options.force, options.seconds,
                                   standardOutput_, options.series);
    if (!opening.output) {
        message(opening.error);
        return kExitFailure;
    }
    if (const std::string warning = containerWarning(options.output); !warning.empty()) message(warning);
    if (options.progress) {
        Opening<> report = openProgress(*options.progress, standardOutput_);
        if (!report.output) {
            opening.output->discard();
            message(report.error);
            return kExitFailure;
        }
        progressReport_ = std::make_unique<ProgressReport>(std::move(report.output));
    }
    quiet_ = options.quiet;
    for (const std::string &text : opening.notes) note(text);
    const int code = record(options, *opening.output);
    progressReport_.reset();
    return code;
}

int Session::record(const RecordOptions &options, Output &output) {
    recordedBytes_ = 0;
    if (!reportsOpen_ && !openReports(options)) return kExitFailure;
    quiet_ = options.quiet;
    verbose_ = options.verbose;
    reconnect_.emplace(options.reconnect);
    status_.output = output.currentFile();
    status_.freeBytes = output.live() ? std::nullopt : freeSpace(output.currentFile());
    const int code = withDevice(options.waitSeconds, [&] {
        if (!options.settings.empty() && !applySettings(options.settings)) return kExitFailure;
        return capture(options, output);
    });
    // Nothing recorded: what this run created goes again, and what it would
    // have replaced is as it was.
    if (recordedBytes_ == 0) output.discard();
    status_.exitCode = code;
    setState("stopped");
    writeStatus(true);
    if (log_) {
        if (const std::string failure = log_->takeFailure(); !failure.empty()) {
            err_ << "tsrec: " << failure << '\n' << std::flush;
        }
    }
    reportsOpen_ = false;
    log_.reset();
    statusFile_.reset();
    return code;
}

int Session::capture(const RecordOptions &options, Output &output) {
    BatchQueue queue(config_.queueBytes);
    Writer writer(queue, output, [this] { mainWait_.update([this] { writeEnded_ = true; }); });
    setQueue(&queue);
    const std::int32_t latency = batchLatency(options, output);
    if (const std::string covered = output.coverLatency(latency); !covered.empty()) note(covered);
    library_.setBatchLatency(latency);
    const std::int32_t started = library_.startCapture();
    const std::vector<std::string> startLines = libraryLines();
    if (started < 0) {
        setQueue(nullptr);
        fail("the encoder did not start capturing (HRESULT " + hresultText(started) + ")", startLines);
        return kExitFailure;
    }
    writer.start();
    capturing_ = true;

    const Clock::time_point begin = Clock::now();
    progress_.emplace(console_, config_.plainProgressSeconds);
    setState("recording");
    CaptureEnd end;
    RateMeter meter;
    for (;;) {
        end.stop = watch(options, queue, writer, output, begin, meter);
        if (end.stop != Stop::DeviceRemoved && end.stop != Stop::Stalled) break;
        const ReconnectPolicy::Fault fault =
            end.stop == Stop::DeviceRemoved ? ReconnectPolicy::Fault::Removed : ReconnectPolicy::Fault::Stalled;
        if (!options.reconnect.enabled) break;
        if (!reconnect_->waiting() && !reconnect_->allowed()) {
            message(reconnect_->refusal(fault));
            end.stop = Stop::ReconnectsSpent;
            break;
        }
        const Stop after = reconnect(options, queue, output, begin, fault);
        if (after != Stop::Time) {
            end.stop = after;
            break;
        }
    }
    // A device that went ended the recording with its last data.
    end.seconds = end.stop == Stop::DeviceRemoved && reconnect_->reconnects() == 0
                      ? std::min(removal_->lastDataAt(), secondsBetween(begin, Clock::now()))
                      : secondsBetween(begin, Clock::now());
    if (end.stop == Stop::Interrupted) message(stoppingMessage(mainWait_.stopCause()));
    finish(queue, writer, output, end);
    reconnect_->end(secondsBetween(begin, Clock::now()), end.queued.receivedBytes);
    recordedBytes_ = end.written.writtenBytes;
    const int code = report(output, end);
    progress_.reset();
    return code;
}

Session::Stop Session::watch(const RecordOptions &options, BatchQueue &queue, Writer &writer, Output &output,
                             Clock::time_point begin, RateMeter &meter) {
    const bool timed = options.seconds.has_value();
    const Clock::time_point end = timed ? after(begin, *options.seconds) : Clock::time_point::max();
    RecordingWarnings warnings(config_.stallSeconds, output.slowPart());
    // Today's rule after a removal by the device's name is the stall rule's
    // default: that much silence means the device is gone.
    removal_.emplace(mainWait_.read([this] { return device_.value_or(std::string()); }),
                     options.stallSeconds.value_or(config_.removalSeconds));
    // The capture (re)started now: silence counts from here.
    const double started = secondsBetween(begin, Clock::now());
    double lastData = started;
    if (!reconnect_->waiting()) lastDataAt_ = started;
    std::uint64_t lastReceived = queue.counts().receivedBytes;
    bool latencyLowered = false;
    for (;;) {
        Clock::time_point deadline = after(Clock::now(), config_.tickSeconds);
        if (end < deadline) deadline = end;
        mainWait_.waitUntil(deadline, [this] { return writeEnded_.load() || !removals_.empty(); });
        const Clock::time_point now = Clock::now();
        const double elapsed = secondsBetween(begin, now);
        if (mainWait_.stopRequested()) return Stop::Interrupted;
        if (writeEnded_) return Stop::WriteEnded;
        for (const std::string &name : mainWait_.read([this] { return std::exchange(removals_, {}); }))
            removal_->removed(name, elapsed);
        // Silence decides a removal by the device's name: a full batch,
        // seconds long at a low rate, must not pass for it.
        if (removal_->suspected() && !latencyLowered) {
            latencyLowered = true;
            const std::int32_t latency = batchLatency(options, output);
            library_.setBatchLatency(latency == 0 ? kSuspectedLatencyMs : std::min(latency, kSuspectedLatencyMs));
        }

        const QueueCounts queued = queue.counts();
        const DeviceRemoval::Verdict removal = removal_->check(elapsed, queued.receivedBytes);
        for (const std::string &text : removal.notes) note(text);
        if (removal.ended) return Stop::DeviceRemoved;
        if (timed && now >= end) return Stop::Time;
        if (queued.receivedBytes != lastReceived) {
            lastReceived = queued.receivedBytes;
            lastData = elapsed;
            lastDataAt_ = elapsed;
            if (reconnect_->waiting()) {
                reconnect_->back(elapsed);
                status_.reconnects = reconnect_->reconnects();
                note(reconnect_->backMessage(elapsed));
            }
        } else if (reconnect_->waiting() && reconnect_->timedOut(elapsed - reconnect_->lostAt())) {
            message(reconnect_->timeoutMessage(elapsed - reconnect_->lostAt()));
            return Stop::NotBack;
        }
        const double silent = elapsed - lastData;
        if (options.stallSeconds && silent >= *options.stallSeconds) {
            const std::string seconds = formatSeconds(*options.stallSeconds);
            message(options.reconnect.enabled
                        ? "no data from the encoder for " + seconds + " (--stall-timeout); restarting the capture"
                        : "no data from the encoder for " + seconds +
                              " (--stall-timeout); recording stopped (--reconnect restarts the capture instead)");
            return Stop::Stalled;
        }
        setState(reconnect_->waiting() ? "reconnecting" : silent >= kDefaultStallSeconds ? "stalled" : "recording");

        const WriterCounts written = writer.counts();
        // What the output really took: a blocked writer shows no rate.
        meter.add(elapsed, written.writtenBytes);
        writeRate_ = meter.mbitPerSecond() * 1e6 / 8;
        for (const std::string &warning : warnings.check(elapsed, queued)) message(warning);
        for (const std::string &warning : output.takeWarnings()) message(warning);
        if (verbose_) libraryLines();
        const Snapshot figures{elapsed, written.writtenBytes, meter.mbitPerSecond(), written.stream.packets,
                               written.stream.errors()};
        if (!quiet_ && config_.progress) {
            config_.progress(figures);
        } else if (!quiet_) {
            draw(progress_->update(figures, config_.consoleColumns ? config_.consoleColumns() : 0));
        }
        if (progressReport_)
            if (const std::optional<std::string> warning = progressReport_->update(figures, queued.droppedBytes))
                message(*warning);
        status_.bytes = written.writtenBytes;
        status_.bitrate = meter.mbitPerSecond() * 1e6;
        status_.lastByteSeconds = queued.receivedBytes > 0 ? std::optional<double>(silent) : std::nullopt;
        status_.syncLosses = written.stream.syncLosses;
        status_.continuityErrors = written.stream.continuityErrors;
        status_.transportErrors = written.stream.transportErrors;
        status_.droppedBytes = queued.droppedBytes;
        if (statusFile_) {
            status_.output = output.currentFile();
            if (!output.live()) status_.freeBytes = freeSpace(status_.output);
            writeStatus();
        }
        if (log_) {
            if (const std::string failure = log_->takeFailure(); !failure.empty()) message(failure);
        }
    }
}

Session::Stop Session::reconnect(const RecordOptions &options, BatchQueue &queue, Output &output,
                                 Clock::time_point begin, ReconnectPolicy::Fault fault) {
    const auto elapsed = [begin] { return secondsBetween(begin, Clock::now()); };
    // Again before any data came: the same outage, and the capture started
    // again on the device did not help, so the library starts afresh.
    const bool again = reconnect_->waiting();
    if (fault == ReconnectPolicy::Fault::Removed && !again)
        message("the encoder device was removed; the outputs stay open, waiting for " + shownName(wanted_) +
                (config_.deviceWanted.empty() ? "" : " (" + config_.deviceWanted + ")") +
                " to come back (--reconnect)");
    // The stop hands over the last batch of the old capture; a device that
    // is gone fails it, which is no news now.
    library_.stopCapture();
    capturing_ = false;
    libraryLines();
    // The outage began with the last byte; the span ends with the stop's.
    reconnect_->lost(fault, lastDataAt_, queue.counts().receivedBytes);
    const double lostAt = reconnect_->lostAt();
    status_.reconnects = reconnect_->reconnects();
    status_.lastReason = reconnect_->lastReason();
    setState("reconnecting");

    // Every wait ends early for Ctrl+C or an output that failed meanwhile
    // (a disk that fills with what is still queued).
    const auto pause = [this](double seconds) {
        const Clock::time_point until = after(Clock::now(), seconds);
        while (Clock::now() < until && !mainWait_.stopRequested() && !writeEnded_) {
            mainWait_.waitUntil(std::min(until, after(Clock::now(), config_.tickSeconds)),
                                [this] { return writeEnded_.load(); });
            writeStatus();
        }
        return !mainWait_.stopRequested() && !writeEnded_;
    };
    const auto timedOut = [&] {
        if (!reconnect_->timedOut(elapsed() - lostAt)) return false;
        message(reconnect_->timeoutMessage(elapsed() - lostAt));
        return true;
    };
    const auto ended = [this] { return mainWait_.stopRequested() ? Stop::Interrupted : Stop::WriteEnded; };

    // A stall without a removal: the device is still attached, so the
    // capture is started again on it first.
    bool restartInPlace = fault == ReconnectPolicy::Fault::Stalled && !again;
    bool first = true;
    for (;;) {
        if (!first || !restartInPlace) {
            if (!first && timedOut()) return Stop::NotBack;
            if (!pause(reconnect_->delaySeconds())) return ended();
        }
        if (!restartInPlace) {
            // The library attaches a device once per start: one that came
            // back is a new one to it, found by starting it afresh.
            library_.shutdown();
            libraryLines();
            mainWait_.update([this] {
                device_.reset();
                removals_.clear();
            });
            if (!library_.start(*this)) {
                libraryLines();
                first = false;
                continue;
            }
            libraryLines();
            for (;;) {
                mainWait_.waitUntil(after(Clock::now(), config_.tickSeconds),
                                    [this] { return device_.has_value() || writeEnded_.load(); });
                if (mainWait_.stopRequested() || writeEnded_) return ended();
                if (mainWait_.read([this] { return device_.has_value(); })) break;
                if (timedOut()) return Stop::NotBack;
                writeStatus();
            }
            libraryLines();
            const std::string name = mainWait_.read([this] { return *device_; });
            if (name != wanted_) {
                // The library attached another unit first; it is let go and looked for again.
                note("a device named " + shownName(name) + " arrived, not " + shownName(wanted_) +
                     "; waiting on for it");
                first = false;
                continue;
            }
            if (!options.settings.empty()) {
                if (!applySettings(options.settings)) {
                    message("the encoder device came back but refused the settings given; recording stopped");
                    return Stop::NotBack;
                }
            }
        }
        queue.markBreak();
        library_.setBatchLatency(batchLatency(options, output));
        const std::int32_t started = library_.startCapture();
        libraryLines();
        if (started >= 0) {
            capturing_ = true;
            break;
        }
        note("the encoder did not start capturing again (HRESULT " + hresultText(started) + "); trying again in " +
             formatSeconds(reconnect_->delaySeconds()));
        // A capture that would not start on the device still attached:
        // the next try starts the library afresh.
        restartInPlace = false;
        first = false;
        if (timedOut()) return Stop::NotBack;
    }
    // A reconnect is done once data comes (watch() says so).
    return Stop::Time;
}

void Session::finish(BatchQueue &queue, Writer &writer, Output &output, CaptureEnd &end) {
    // The final batch arrives on this thread, inside stopCapture(). A
    // reconnect that never got the capture going again has none to stop.
    end.stopped = capturing_ ? library_.stopCapture() : 0;
    capturing_ = false;
    end.stopLines = libraryLines();
    setQueue(nullptr);
    queue.close();

    // An output that takes nothing would hold this forever without a word.
    const Clock::time_point begin = Clock::now();
    const bool stoppedBefore = mainWait_.stopRequested();
    // After -t nobody asked to wait: say what is left, when it is a while.
    if (const std::size_t left = queue.counts().queuedBytes; end.stop == Stop::Time && left > 0) {
        if (writeRate_ > 0) {
            if (const double seconds = static_cast<double>(left) / writeRate_; seconds >= 1)
                note("writing what is queued: " + formatBytes(left) + ", about " + formatAboutSeconds(seconds) +
                     " at the current rate");
        } else {
            // No rate: nothing was written lately, which may only mean that
            // nothing was handed over (a short -t to a file, a slow stream),
            // so the output is given a tick to take what came at the stop.
            const std::uint64_t before = writer.counts().writtenBytes;
            if (!writer.waitFinished(after(Clock::now(), config_.tickSeconds)) &&
                writer.counts().writtenBytes == before)
                note("writing what is queued: " + formatBytes(queue.counts().queuedBytes) +
                     "; the output takes nothing at the moment");
        }
    }
    DrainWarnings warnings(config_.drainStallSeconds);
    while (!writer.waitFinished(after(Clock::now(), config_.tickSeconds))) {
        const std::optional<std::string> warning = warnings.check(
            secondsBetween(begin, Clock::now()), writer.counts().writtenBytes, queue.counts().queuedBytes,
            !stoppedBefore && mainWait_.stopRequested(), mainWait_.stopRequested());
        if (warning) message(*warning);
        for (const std::string &text : output.takeWarnings()) message(text);
    }
    writer.join();
    end.closed = output.close(end.closeError);
    for (const std::string &text : output.takeWarnings()) message(text);
    end.queued = queue.counts();
    end.written = writer.counts();
}

int Session::report(const Output &output, const CaptureEnd &end) {
    const QueueCounts &queued = end.queued;
    const WriterCounts &written = end.written;
    const std::string destination = output.destination();
    int code = kExitSuccess;
    if (written.failed) {
        message(output.writeFailure(written.error, written.writtenBytes));
        code = kExitFailure;
    } else if (!end.closed) {
        message("cannot write " + destination + ": " + end.closeError);
        code = kExitFailure;
    }
    if (written.readerGone) note(destination + " was closed by its reader; recording stopped");
    // A removal by its name, and then its stop failing: it was this one.
    if (end.stop == Stop::Stalled || end.stop == Stop::NotBack || end.stop == Stop::ReconnectsSpent) {
        // Said when it happened.
        code = kExitFailure;
    } else if (end.stop == Stop::DeviceRemoved || (end.stopped < 0 && removal_ && removal_->suspected())) {
        fail("the encoder device was removed; recording stopped", end.stopLines);
        code = kExitFailure;
    } else if (end.stopped < 0) {
        fail("stopping the capture failed (HRESULT " + hresultText(end.stopped) + ")", end.stopLines);
        code = kExitFailure;
    } else if (removal_) {
        // A removal by its name too late to decide: the stop says it was
        // another unit, and the user hears of it as of any other.
        for (const std::string &text : removal_->undecidedAtEnd()) note(text);
    }

    status_.bytes = written.writtenBytes;
    status_.syncLosses = written.stream.syncLosses;
    status_.continuityErrors = written.stream.continuityErrors;
    status_.transportErrors = written.stream.transportErrors;
    status_.droppedBytes = queued.droppedBytes;
    status_.bitrate = 0;

    Summary summary;
    summary.destination = destination;
    summary.seconds = end.seconds;
    summary.writtenBytes = written.writtenBytes;
    summary.packets = written.stream.packets;
    summary.syncLosses = written.stream.syncLosses;
    summary.continuityErrors = written.stream.continuityErrors;
    summary.ownGaps = written.stream.ownGaps;
    summary.transportErrors = written.stream.transportErrors;
    summary.droppedBytes = queued.droppedBytes;
    summary.droppedBatches = queued.droppedBatches;
    summary.unwrittenBytes = written.unwrittenBytes;
    summary.readerGone = written.readerGone;
    summary.slowOutput = output.slowPart();
    summary.details = reconnect_->summaryLines() + output.summaryDetails();
    const std::string summaryText = config_.label + formatSummary(summary);
    if (!quiet_) err_ << progress_->clear() << "tsrec: " << summaryText << std::flush;
    if (log_) log_->write("tsrec: " + summaryText.substr(0, summaryText.size() - 1));
    if (progressReport_) {
        const double seconds = end.seconds > 0 ? end.seconds : 0;
        const double average = seconds > 0 ? static_cast<double>(written.writtenBytes) * 8 / seconds / 1e6 : 0;
        if (const std::optional<std::string> warning = progressReport_->finish(
                {seconds, written.writtenBytes, average, written.stream.packets, written.stream.errors()},
                queued.droppedBytes))
            message(*warning);
    }

    if (queued.droppedBytes > 0) {
        message("the recording has gaps: " + std::to_string(queued.droppedBytes) + " bytes were dropped because " +
                output.slowPart() + " did not keep up");
        code = kExitFailure;
    }
    if (queued.receivedBytes == 0 && code == kExitSuccess) {
        fail("the encoder sent no data", end.stopLines);
        code = kExitFailure;
    }
    return code;
}

}  // namespace tsrec
