#include "session.h"

#include "output_open.h"
#include "settings.h"
#include "warnings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace tsrec {

namespace {

using Clock = Wakeup::Clock;

std::string hresultText(std::int32_t hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

Clock::time_point after(Clock::time_point start, double seconds) {
    // Longer than any run; keeps huge --wait or -t values from overflowing.
    constexpr double kLongest = 1e7;
    return start +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, kLongest)));
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

Session::Session(Encoder &encoder, Wakeup &wakeup, std::ostream &err, bool console, SessionConfig config)
    : encoder_(encoder), wakeup_(wakeup), err_(err), console_(console), config_(config) {}

void Session::deviceFound(const std::string &name) {
    wakeup_.update([&] {
        if (!device_) device_ = name;
    });
}

void Session::deviceRemoved(const std::string &name) {
    wakeup_.update([&] {
        if (device_ && *device_ == name) removed_ = true;
    });
}

void Session::batch(const std::uint8_t *data, std::size_t size) {
    std::lock_guard<std::mutex> lock(batchMutex_);
    if (queue_ != nullptr) queue_->push(data, size);
}

void Session::setQueue(BatchQueue *queue) {
    std::lock_guard<std::mutex> lock(batchMutex_);
    queue_ = queue;
}

void Session::message(const std::string &text) {
    if (progress_) err_ << progress_->clear();
    err_ << "tsrec: " << text << '\n' << std::flush;
}

void Session::draw(const std::string &text) {
    if (!text.empty()) err_ << text << std::flush;
}

int Session::withDevice(double waitSeconds, const std::function<int()> &work) {
    if (!encoder_.start(*this)) {
        message(
            "the encoder SDK could not be started (the lines above say why); is the device driver, or "
            "simencoder.dll, registered?");
        encoder_.shutdown();
        return kExitFailure;
    }
    const bool found = wakeup_.waitUntil(after(Clock::now(), waitSeconds), [this] { return device_.has_value(); });
    int code = kExitFailure;
    if (wakeup_.stopRequested()) {
        message("interrupted before recording started");
    } else if (!found) {
        message("no encoder device found within " + formatSeconds(waitSeconds) +
                " (is it connected? --wait gives it longer)");
    } else {
        const std::string name = wakeup_.read([this] { return *device_; });
        message("device: " + (name.empty() ? std::string("(no name)") : name));
        code = work();
    }
    encoder_.shutdown();
    return code;
}

int Session::info(const InfoOptions &options) {
    return withDevice(options.waitSeconds, [this] {
        encoder_.printReport();
        const EncodingSetting settings = encoder_.readSettings();
        err_ << "tsrec: settings:\n" << formatSettings(settings) << std::flush;
        return kExitSuccess;
    });
}

bool Session::applySettings(const SettingsRequest &request) {
    const EncodingSetting current = encoder_.readSettings();
    const EncodingSetting wanted = applyRequest(current, request);
    const std::vector<Field> fields = changedFields(current, wanted);
    if (fields.empty()) {
        message("settings already as asked");
        return true;
    }
    std::string changes;
    for (Field field : fields) changes += (changes.empty() ? "" : " ") + describeField(field, wanted);
    if (encoder_.writeSettings(wanted)) {
        message("settings applied: " + changes);
        return true;
    }

    // The device applies all or nothing and the library names only the
    // value it refused. Find the option to blame by adding the changes one
    // at a time, in the order the library writes them, then put back what
    // was there.
    std::optional<Field> refused;
    if (fields.size() == 1) {
        refused = fields.front();
    } else {
        EncodingSetting trial = current;
        bool changedDevice = false;
        for (Field field : fields) {
            trial = withField(trial, wanted, field);
            if (!encoder_.writeSettings(trial)) {
                refused = field;
                break;
            }
            changedDevice = true;
        }
        if (changedDevice && !encoder_.writeSettings(current))
            message("warning: the earlier settings could not be restored");
    }
    if (refused) {
        message("the encoder refused " + describeField(*refused, wanted) + "; nothing was recorded");
    } else {
        message("the encoder refused the settings " + changes + "; nothing was recorded");
    }
    return false;
}

int Session::record(const RecordOptions &options) {
    OutputOpening opening = openOutput(options);
    if (!opening.output) {
        message(opening.error);
        return kExitFailure;
    }
    return record(options, *opening.output);
}

int Session::record(const RecordOptions &options, Output &output) {
    recordedBytes_ = 0;
    const int code = withDevice(options.waitSeconds, [&] {
        if (!options.settings.empty() && !applySettings(options.settings)) return kExitFailure;
        return capture(options, output);
    });
    // Nothing recorded: what this run created goes again, and what it would
    // have replaced is as it was.
    if (recordedBytes_ == 0) output.discard();
    return code;
}

int Session::capture(const RecordOptions &options, Output &output) {
    BatchQueue queue(config_.queueBytes);
    Writer writer(queue, output, [this] { wakeup_.update([this] { writeEnded_ = true; }); });
    setQueue(&queue);
    const std::int32_t started = encoder_.startCapture();
    if (started < 0) {
        setQueue(nullptr);
        message("the encoder did not start capturing (HRESULT " + hresultText(started) + ")");
        return kExitFailure;
    }
    std::string error;
    if (!output.begin(error)) {
        encoder_.stopCapture();
        setQueue(nullptr);
        message("cannot write " + output.destination() + ": " + error);
        return kExitFailure;
    }
    writer.start();

    const Clock::time_point begin = Clock::now();
    progress_.emplace(console_, config_.plainProgressSeconds);
    CaptureEnd end;
    end.stop = watch(options, queue, writer, output);
    end.seconds = secondsBetween(begin, Clock::now());
    if (end.stop == Stop::Interrupted) message("stopping (Ctrl+C again aborts)");
    finish(queue, writer, output, end);
    recordedBytes_ = end.written.writtenBytes;
    const int code = report(output, end);
    progress_.reset();
    return code;
}

Session::Stop Session::watch(const RecordOptions &options, BatchQueue &queue, Writer &writer, const Output &output) {
    const Clock::time_point begin = Clock::now();
    const bool timed = options.seconds.has_value();
    const Clock::time_point end = timed ? after(begin, *options.seconds) : Clock::time_point::max();
    RateMeter meter;
    RecordingWarnings warnings(config_.stallSeconds, output.slowPart());
    for (;;) {
        Clock::time_point deadline = after(Clock::now(), config_.tickSeconds);
        if (end < deadline) deadline = end;
        wakeup_.waitUntil(deadline, [this] { return writeEnded_.load() || removed_; });
        const Clock::time_point now = Clock::now();
        if (wakeup_.stopRequested()) return Stop::Interrupted;
        if (writeEnded_) return Stop::WriteEnded;
        if (wakeup_.read([this] { return removed_; })) return Stop::DeviceRemoved;
        if (timed && now >= end) return Stop::Time;

        const QueueCounts queued = queue.counts();
        const WriterCounts written = writer.counts();
        const double elapsed = secondsBetween(begin, now);
        meter.add(elapsed, queued.receivedBytes);
        for (const std::string &warning : warnings.check(elapsed, queued)) message(warning);
        draw(progress_->update(
            {elapsed, written.writtenBytes, meter.mbitPerSecond(), written.stream.packets, written.stream.errors()}));
    }
}

void Session::finish(BatchQueue &queue, Writer &writer, Output &output, CaptureEnd &end) {
    // The final batch arrives on this thread, inside stopCapture().
    end.stopped = encoder_.stopCapture();
    setQueue(nullptr);
    queue.close();

    // An output that takes nothing would hold this forever without a word.
    const Clock::time_point begin = Clock::now();
    const bool stoppedBefore = wakeup_.stopRequested();
    DrainWarnings warnings(config_.drainStallSeconds);
    while (!writer.waitFinished(after(Clock::now(), config_.tickSeconds))) {
        const std::optional<std::string> warning =
            warnings.check(secondsBetween(begin, Clock::now()), writer.counts().writtenBytes,
                           queue.counts().queuedBytes, !stoppedBefore && wakeup_.stopRequested());
        if (warning) message(*warning);
    }
    writer.join();
    end.closed = output.close(end.closeError);
    end.queued = queue.counts();
    end.written = writer.counts();
}

int Session::report(const Output &output, const CaptureEnd &end) {
    const QueueCounts &queued = end.queued;
    const WriterCounts &written = end.written;
    const std::string destination = output.destination();
    int code = kExitSuccess;
    if (written.failed) {
        message("cannot write " + destination + ": " + written.error + "; recording stopped, the " +
                std::to_string(written.writtenBytes) + " bytes before the error are in the file");
        code = kExitFailure;
    } else if (!end.closed) {
        message("cannot write " + destination + ": " + end.closeError);
        code = kExitFailure;
    }
    if (written.readerGone) message(destination + " was closed by its reader; recording stopped");
    if (end.stop == Stop::DeviceRemoved) {
        message("the encoder device was removed; recording stopped");
        code = kExitFailure;
    } else if (end.stopped < 0) {
        message("stopping the capture failed (HRESULT " + hresultText(end.stopped) + ")");
        code = kExitFailure;
    }

    Summary summary;
    summary.destination = destination;
    summary.seconds = end.seconds;
    summary.writtenBytes = written.writtenBytes;
    summary.packets = written.stream.packets;
    summary.syncLosses = written.stream.syncLosses;
    summary.continuityErrors = written.stream.continuityErrors;
    summary.transportErrors = written.stream.transportErrors;
    summary.droppedBytes = queued.droppedBytes;
    summary.droppedBatches = queued.droppedBatches;
    summary.unwrittenBytes = written.unwrittenBytes;
    summary.slowOutput = output.slowPart();
    summary.details = output.summaryDetails();
    err_ << progress_->clear() << "tsrec: " << formatSummary(summary) << std::flush;

    if (queued.droppedBytes > 0) {
        message("the recording has gaps: " + std::to_string(queued.droppedBytes) + " bytes were dropped because " +
                output.slowPart() + " did not keep up");
        code = kExitFailure;
    }
    if (queued.receivedBytes == 0 && code == kExitSuccess) {
        message("the encoder sent no data");
        code = kExitFailure;
    }
    return code;
}

}  // namespace tsrec
