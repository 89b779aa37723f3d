/*
 * Carries out the commands that work on devices: listing or watching them, showing one device's
 * info, and recording from one or several. After start(), info and record pick and open their
 * devices through openDevices(), which repeats choose() when a device leaves too early; stop()
 * then ends the run. Device callbacks only change counters and queues inside wakeup_.update(), and
 * the waiting loops read these through wakeup_ and do the work. A single recording runs in the
 * calling thread, while several get a thread, a wakeup and a writer each, with the calling thread
 * passing on stop requests and drawing progress.
 */
#include "device_run.h"

#include "console/device_list.h"
#include "console/escape.h"
#include "console/format.h"
#include "console/progress.h"
#include "console/shared_console.h"
#include "devices/device_file_name.h"
#include "library/lines.h"
#include "output/open.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tsrec {

namespace {

using Clock = MainWait::Clock;

// The cap keeps the cast to the clock's integer ticks from overflowing on a huge or infinite wait:
// with nanosecond ticks 1e7 s is 1e16, well within 64 bits.
Clock::time_point after(Clock::time_point start, double seconds) {
    constexpr double kLongest = 1e7;  // longer than any run
    return start +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, kLongest)));
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// `all` counts as several even when one device is attached, so the way a run behaves follows from
// what was asked and not from what happens to be plugged in.
bool several(const std::vector<DeviceSelector> &selectors) {
    return selectors.size() > 1 || (selectors.size() == 1 && selectors[0].kind() == DeviceSelector::Kind::All);
}

// How the device line says it was chosen: "#2 of 2, id 7, --device 'Studio B#2'".
std::string choiceText(const DeviceEntry &entry, const DeviceSelector &selector) {
    // The "#N of M" part appears only when devices share a name; otherwise the text begins with
    // the id.
    std::string text;
    if (entry.sameName > 1) text = "#" + std::to_string(entry.ordinal) + " of " + std::to_string(entry.sameName) + ", ";
    return text + "id " + std::to_string(entry.id) + ", " + selector.shown();
}

// Two names of one file, as Windows compares them (ASCII case only: the
// names tsrec makes differ elsewhere, if at all, in their device's name).
bool sameFile(const std::string &a, const std::string &b) {
    // The casts to unsigned char are needed because tolower is undefined for negative values,
    // which a plain char may hold in UTF-8 text. "Studio.ts" and "studio.TS" count as one file on
    // every platform.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// What a reconnect waits for: the device of the name given, or for an
// index and `all` (whose device may be another by then), the name and #N
// the device had.
DeviceSelector sameDevice(const DeviceEntry &entry, const DeviceSelector &selector) {
    // An index that picked the second "Studio B" becomes the selector "Studio B#2". The result of
    // parse() is dereferenced unchecked, so NAME#N has to remain a form it accepts.
    if (selector.kind() == DeviceSelector::Kind::Name) return selector;
    return *DeviceSelector::parse(entry.name + "#" + std::to_string(entry.ordinal)).selector;
}

// The options of one device's recording: the files that follow it
// (--status, --log, --progress) named for the device where they hold
// {device}.
RecordOptions ownFiles(const RecordOptions &options, const DeviceEntry &entry) {
    // Works on a copy, as each device starts from the same options. The output path is left alone:
    // record() has already opened the output by the time this is called.
    RecordOptions own = options;
    const std::string name = deviceFileName(entry);
    own.statusPath = withDevice(options.statusPath, name);
    own.logPath = withDevice(options.logPath, name);
    if (options.progress) own.progress = withDevice(*options.progress, name);
    return own;
}

std::string noDeviceFound(double waitSeconds) {
    return "no encoder device found within " + formatSeconds(waitSeconds) +
           " (is it connected? --wait gives it longer)";
}

}  // namespace

DeviceRun::DeviceRun(DeviceContext &context, MainWait &wakeup, std::ostream &out, std::ostream &err, bool console,
                     DeviceRunConfig config)
    : context_(context), wakeup_(wakeup), out_(out), err_(err), console_(console), config_(std::move(config)) {}

// The arrival time restarts the quiet period settled() measures, and the counter ends the wait in
// waitForChange(). Events are queued only for watch(), the one place that empties the queue;
// without the check it would grow through a long recording.
void DeviceRun::arrived(std::int32_t id) {
    wakeup_.update([&] {
        lastArrival_ = Clock::now();
        ++changes_;
        if (keepEvents_) events_.push_back({Event::Kind::Arrived, id});
    });
}

// A removal counts as a change but leaves lastArrival_ alone, so a device that leaves doesn't
// prolong the settling.
void DeviceRun::removed(std::int32_t id) {
    wakeup_.update([&] {
        ++changes_;
        if (keepEvents_) events_.push_back({Event::Kind::Removed, id});
    });
}

// Leaves changes_ alone, so a new mode doesn't end the wait of a run that is choosing devices;
// only watch() makes use of it.
void DeviceRun::modeChanged(std::int32_t id) {
    wakeup_.update([&] {
        if (keepEvents_) events_.push_back({Event::Kind::ModeChanged, id});
    });
}

// While recordSeveral() runs, shared_ points to its console, so these messages take the same way
// out as the recordings' own lines and the progress display. Otherwise they go straight to err_.
void DeviceRun::write(const std::string &text) {
    if (shared_ != nullptr) {
        shared_->write(text);
    } else {
        err_ << text << std::flush;
    }
}

void DeviceRun::message(const std::string &text) { write("tsrec: " + text + "\n"); }

// The lines are joined and passed on in one write, so they stay together; an empty list writes
// nothing.
void DeviceRun::showLibraryLines(const std::vector<std::string> &lines, const char *prefix) {
    std::string text;
    // They carry device and mode names, which the device chose.
    for (const std::string &line : lines) text += prefix + escapeControls(line) + "\n";
    if (!text.empty()) write(text);
}

// The lines are fetched even when not verbose, and are then dropped.
void DeviceRun::takeLibraryLines() {
    const std::vector<std::string> lines = context_.takeLines();
    if (verbose_) showLibraryLines(lines, "library: ");
}

// A negative result is a failure, as with any HRESULT. In that case the library's lines are shown
// whether or not verbose is on, since they may explain it, and the context is shut down here:
// started_ stays false, so a later stop() does nothing.
bool DeviceRun::start() {
    const std::int32_t result = context_.start(*this);
    if (result >= 0) {
        started_ = true;
        takeLibraryLines();
        return true;
    }
    const std::vector<std::string> lines = context_.takeLines();
    message(createFailure(result, context_.serverRegistration()));
    showLibraryLines(lines, verbose_ ? "library: " : "  library: ");
    context_.shutdown();
    return false;
}

// A second call does nothing. The library's lines are taken after the shutdown, so those it
// produces on the way out are shown too.
void DeviceRun::stop() {
    if (!started_) return;
    context_.shutdown();
    takeLibraryLines();
    started_ = false;
}

// True once no device has arrived for settleSeconds, counted from `begin` if the last arrival was
// earlier. With a settle time of 1 s, a begin at 10 s and an arrival at 10.4 s, it turns true at
// 11.4 s.
bool DeviceRun::settled(Clock::time_point begin, Clock::time_point now) const {
    const Clock::time_point last = wakeup_.read([this] { return lastArrival_; });
    return now >= after(std::max(begin, last), config_.settleSeconds);
}

// Sleeps until a device comes or goes, the settling ends or the deadline passes, whichever is
// first. Without the settling bound, a run whose devices are all present would sleep on to the
// deadline, as nothing more changes to wake it.
void DeviceRun::waitForChange(Clock::time_point begin, Clock::time_point deadline) {
    const std::uint64_t seen = wakeup_.read([this] { return changes_; });
    Clock::time_point until = deadline;
    if (!settled(begin, Clock::now()))
        until = std::min(until,
                         after(std::max(begin, wakeup_.read([this] { return lastArrival_; })), config_.settleSeconds));
    wakeup_.waitUntil(until, [&] { return changes_ != seen; });
}

// Looks at the device list again after each wait until every selector fits something, and returns
// nothing once it has told the user why that failed. Each Chosen keeps a pointer into `selectors`,
// so that vector must outlive the result. The encoders are still null here; openDevices() fills
// them in.
std::optional<std::vector<DeviceRun::Chosen>> DeviceRun::choose(const std::vector<DeviceSelector> &selectors,
                                                                Clock::time_point deadline, double waitSeconds) {
    const Clock::time_point begin = Clock::now();
    for (;;) {
        if (wakeup_.stopRequested()) {
            message("interrupted before recording started");
            return std::nullopt;
        }
        const Clock::time_point now = Clock::now();
        // Decided before the list is read, so the last look at the devices happens after the
        // deadline and not just before it.
        const bool late = now >= deadline;
        const DeviceList list = context_.list();
        // Nothing is chosen while devices are still arriving: a name that fits one device now may
        // fit two a moment later, and the ambiguity would go unseen.
        if (late || settled(begin, now)) {
            std::vector<Chosen> chosen;
            std::vector<const DeviceSelector *> unmatched;
            for (const DeviceSelector &selector : selectors) {
                const std::vector<DeviceEntry> found = selector.matches(list);
                // Waiting longer would not make the choice clearer, so this ends the run at once,
                // even before the deadline. Only `all` may fit more than one device.
                if (found.size() > 1 && selector.kind() != DeviceSelector::Kind::All) {
                    message(selector.shown() + " fits " + std::to_string(found.size()) +
                            " devices; choose one by its index or NAME#N:");
                    write(candidateLines(found, list));
                    return std::nullopt;
                }
                if (found.empty()) unmatched.push_back(&selector);
                for (const DeviceEntry &entry : found) {
                    // An index and a name can mean the same device, and so can `all` and either of
                    // them. Comparing ids catches this before the device would be opened twice.
                    const auto twice = std::find_if(chosen.begin(), chosen.end(),
                                                    [&](const Chosen &other) { return other.entry.id == entry.id; });
                    if (twice != chosen.end()) {
                        message(twice->selector->shown() + " and " + selector.shown() + " both select " +
                                shownDevice(entry) + "; give each device once");
                        return std::nullopt;
                    }
                    chosen.push_back({entry, &selector, nullptr});
                }
            }
            if (unmatched.empty()) return chosen;
            if (late) {
                if (list.empty()) {
                    message(noDeviceFound(waitSeconds));
                } else {
                    std::string which;
                    // One selector reads "A", two read "A or B", three read "A, B or C".
                    for (std::size_t i = 0; i < unmatched.size(); ++i)
                        which += (i == 0 ? "" : i + 1 == unmatched.size() ? " or " : ", ") + unmatched[i]->shown();
                    message("no device fits " + which + " within " + formatSeconds(waitSeconds) +
                            "; the devices attached:");
                    write(candidateLines(list, list));
                }
                return std::nullopt;
            }
        }
        waitForChange(begin, deadline);
        takeLibraryLines();
    }
}

// Chooses the devices and opens them all, or leaves none open. The deadline is set once, outside
// the loop, so a device that keeps leaving and coming back can't extend the wait.
std::optional<std::vector<DeviceRun::Chosen>> DeviceRun::openDevices(const std::vector<DeviceSelector> &selectors,
                                                                     double waitSeconds) {
    const Clock::time_point deadline = after(Clock::now(), waitSeconds);
    for (;;) {
        std::optional<std::vector<Chosen>> chosen = choose(selectors, deadline, waitSeconds);
        if (!chosen) return std::nullopt;
        bool left = false;
        for (Chosen &device : *chosen) {
            // The second selector is the one to use after a reconnect: for an index or `all` it
            // names this very device, since the index may belong to another by then.
            OpenedDevice opened =
                context_.open(device.entry, sameDevice(device.entry, *device.selector), !several(selectors));
            takeLibraryLines();
            if (opened.encoder) {
                device.encoder = std::move(opened.encoder);
                continue;
            }
            // Devices opened earlier in this round are closed first, because both outcomes drop
            // the round: an error ends the run, and a device that left means choosing anew.
            for (Chosen &other : *chosen)
                if (other.encoder) other.encoder->shutdown();
            switch (opened.failure) {
                case OpenedDevice::Failure::Gone:
                    // Chosen, then gone before it was opened: what the
                    // selector fits now is the device meant.
                    note(shownDevice(device.entry) + " left before it could be opened; waiting for " +
                         device.selector->shown() + " again");
                    left = true;
                    break;
                case OpenedDevice::Failure::Busy:
                    message("cannot open " + shownDevice(device.entry) +
                            ": it is in use already (opened by this process through another interface)");
                    return std::nullopt;
                case OpenedDevice::Failure::None:
                case OpenedDevice::Failure::Other:
                    message("cannot open " + shownDevice(device.entry) + " (HRESULT " + hresultText(opened.result) +
                            "); reconnect it and try again");
                    return std::nullopt;
            }
            // Leaves the loop over the devices, not the switch: once one has failed to open, the
            // rest of this choice is not tried.
            break;
        }
        if (!left) return chosen;
    }
}

// For remarks that --quiet may hide; errors go through message(), which ignores it.
void DeviceRun::note(const std::string &text) {
    if (!quiet_) message(text);
}

// keepEvents_ has to be set before start(), since callbacks can come as soon as the context runs
// and watch() would miss the devices reported first.
int DeviceRun::devices(const DevicesOptions &options) {
    quiet_ = options.quiet;
    verbose_ = options.verbose;
    keepEvents_ = options.watch;
    if (!start()) return kExitFailure;
    if (options.watch) {
        const int code = watch(options);
        stop();
        return code;
    }
    // Once the first device came, the list is complete when discovery has
    // been quiet for a while.
    const Clock::time_point begin = Clock::now();
    const Clock::time_point deadline = after(begin, options.waitSeconds);
    DeviceList list;
    for (;;) {
        list = context_.list();
        const Clock::time_point now = Clock::now();
        // An empty list never counts as complete, however quiet discovery is, so a slow first
        // device gets the whole waiting time.
        if (wakeup_.stopRequested() || now >= deadline || (!list.empty() && settled(begin, now))) break;
        waitForChange(begin, deadline);
        takeLibraryLines();
    }
    const bool interrupted = wakeup_.stopRequested();
    stop();
    if (interrupted) {
        message("interrupted before the devices were listed");
        return kExitFailure;
    }
    // Finding no device is not a failure: the empty list is still printed, and the explanation
    // goes to the message stream, so a program reading out_ gets nothing but the list. The exit
    // code depends only on whether the write succeeded.
    out_ << (options.json ? formatDeviceJson(list) : formatDeviceTable(list)) << std::flush;
    if (list.empty()) note(noDeviceFound(options.waitSeconds));
    return out_ ? kExitSuccess : kExitFailure;
}

// Prints device events until the time is up, a stop is requested or the output fails. Without a
// time limit the end is the clock's maximum, which the comparisons handle with no special case.
int DeviceRun::watch(const DevicesOptions &options) {
    const Clock::time_point end = options.seconds ? after(Clock::now(), *options.seconds) : Clock::time_point::max();
    DeviceList known;  // as last listed: a removed device is named as it was
    while (!wakeup_.stopRequested() && Clock::now() < end) {
        // Wakes at least once per tick even when no event comes, so that a stop request, the end
        // time and new library lines are noticed.
        wakeup_.waitUntil(std::min(end, after(Clock::now(), config_.session.tickSeconds)),
                          [this] { return !events_.empty(); });
        // The whole queue is swapped out in one step, so listing and printing happen outside the
        // wakeup and don't hold up the callbacks.
        const std::deque<Event> events = wakeup_.read([this] { return std::exchange(events_, {}); });
        for (const Event &event : events) {
            const DeviceList list = context_.list();
            const auto find = [&](const DeviceList &in) {
                return std::find_if(in.begin(), in.end(), [&](const DeviceEntry &e) { return e.id == event.id; });
            };
            switch (event.kind) {
                case Event::Kind::Arrived:
                case Event::Kind::ModeChanged:
                    // One that left again before it was listed is not told of.
                    if (const auto found = find(list); found != list.end())
                        out_ << formatDeviceEvent(
                            event.kind == Event::Kind::Arrived ? DeviceEvent::Arrived : DeviceEvent::ModeChanged,
                            *found, list, options.json);
                    break;
                case Event::Kind::Removed:
                    if (const auto found = find(known); found != known.end())
                        out_ << formatDeviceEvent(DeviceEvent::Removed, *found, known, options.json);
                    break;
            }
            known = list;
        }
        out_ << std::flush;
        takeLibraryLines();
        // Tested after the flush, because a failed write to a buffered stream may show only then.
        // This ends the watch when the program reading it has gone away.
        if (!out_) {
            message("cannot write the device list to standard output (is it closed?)");
            return kExitFailure;
        }
    }
    return kExitSuccess;
}

// deviceChoice tells the user how the device was picked, deviceWanted what a reconnect will look
// for; for an index the two differ.
SessionConfig DeviceRun::sessionConfig(const Chosen &device) const {
    SessionConfig config = config_.session;
    config.deviceChoice = choiceText(device.entry, *device.selector);
    config.deviceWanted = sameDevice(device.entry, *device.selector).shown();
    // Its removal comes by its id: certain, and no silence needs waiting for.
    config.removalSeconds = 0;
    return config;
}

// Uses the first chosen device only. The session lives in the inner block, so it is gone before
// stop() shuts down the context, while the encoder it refers to is held by `chosen` and outlives
// it.
int DeviceRun::info(const InfoOptions &options) {
    quiet_ = options.quiet;
    verbose_ = options.verbose;
    if (!start()) return kExitFailure;
    std::optional<std::vector<Chosen>> chosen = openDevices(options.devices, options.waitSeconds);
    int code = kExitFailure;
    if (chosen) {
        Chosen &device = chosen->front();
        Session session(*device.encoder, wakeup_, err_, console_, sessionConfig(device));
        code = session.info(options);
    }
    stop();
    return code;
}

// Each step that fails undoes those before it: outputs already opened are discarded, opened
// encoders and the context are shut down. A fixed output name is tried before the library starts,
// so a bad path is reported without waiting for a device.
int DeviceRun::record(const RecordOptions &options) {
    quiet_ = options.quiet;
    verbose_ = options.verbose;
    // A name of its own is opened before anything else, as without
    // --device; one with {device} once the device is known.
    const bool named = hasDevicePlaceholder(options.output);
    // With {device}, the outputs are in the order of `chosen`, and recordSeveral() pairs the two
    // by index; keep that order when changing either.
    std::vector<std::unique_ptr<Output>> outputs;
    const auto discardAll = [&] {
        for (const std::unique_ptr<Output> &output : outputs) output->discard();
    };
    if (!named) {
        Opening<> opening = openOutput(options.output, options.segmentSeconds, options.force, options.seconds,
                                       standardOutput_, options.series);
        if (!opening.output) {
            message(opening.error);
            return kExitFailure;
        }
        outputs.push_back(std::move(opening.output));
    }
    if (!start()) {
        discardAll();
        return kExitFailure;
    }
    std::optional<std::vector<Chosen>> chosen = openDevices(options.devices, options.waitSeconds);
    if (!chosen) {
        discardAll();
        stop();
        return kExitFailure;
    }
    // Usable once the devices are open. It returns the exit code, so a failing step can undo
    // everything and leave in one statement.
    const auto giveUp = [&] {
        for (Chosen &device : *chosen) device.encoder->shutdown();
        discardAll();
        stop();
        return kExitFailure;
    };
    if (named) {
        std::vector<std::string> paths;
        for (const Chosen &device : *chosen) {
            const std::string path = withDevice(options.output, deviceFileName(device.entry));
            // Compared before the output is opened, so a clash is caught before two recordings
            // share a file. One path is added per device, so paths[i] belongs to (*chosen)[i].
            for (std::size_t i = 0; i < paths.size(); ++i) {
                if (sameFile(paths[i], path)) {
                    message(shownDevice((*chosen)[i].entry) + " and " + shownDevice(device.entry) +
                            " would both be recorded to " + path +
                            " (their names differ only in characters a file name can't hold); record them in "
                            "two runs, with -o names of their own");
                    return giveUp();
                }
            }
            paths.push_back(path);
            Opening<> opening = openOutput(path, options.segmentSeconds, options.force, options.seconds,
                                           standardOutput_, options.series);
            if (!opening.output) {
                message(opening.error);
                return giveUp();
            }
            outputs.push_back(std::move(opening.output));
        }
    }
    // `all` goes to recordSeveral() even with one device attached, so its lines carry the device's
    // label however many are found.
    const int code = chosen->size() == 1 && !several(options.devices)
                         ? recordOne(options, chosen->front(), *outputs.front())
                         : recordSeveral(options, *chosen, outputs);
    stop();
    return code;
}

// The session waits on wakeup_ itself, so a stop request reaches it directly, with no passing on
// as in recordSeveral().
int DeviceRun::recordOne(const RecordOptions &options, Chosen &device, Output &output) {
    Session session(*device.encoder, wakeup_, err_, console_, sessionConfig(device));
    session.setStandardOutput(standardOutput_);
    return session.record(ownFiles(options, device.entry), output);
}

// Runs one session per device in a thread of its own and stays in the loop below until all have
// finished. One device's failure doesn't stop the others; it is reported at the end and makes the
// exit code a failure.
int DeviceRun::recordSeveral(const RecordOptions &options, std::vector<Chosen> &devices,
                             std::vector<std::unique_ptr<Output>> &outputs) {
    SharedConsole console(err_, console_);
    shared_ = &console;
    // The order of the members matters: the session refers to `wakeup` and `err`, so they are
    // declared before it and destroyed after it. Each Recording sits behind a unique_ptr, so its
    // address holds while the vector grows; the progress callback and the thread keep references
    // to it.
    struct Recording {
        std::string label;
        MainWait wakeup;
        std::unique_ptr<std::ostream> err;
        std::unique_ptr<Session> session;
        std::thread thread;
        // Written by the recording's thread and read only after join(), so it needs no lock.
        int code = kExitFailure;
        std::optional<Snapshot> snapshot;  // guarded by DeviceRun's mutex below
    };
    // Guards `finished` and each recording's snapshot.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t finished = 0;
    std::vector<std::unique_ptr<Recording>> recordings;
    for (const Chosen &device : devices) {
        auto recording = std::make_unique<Recording>();
        Recording &r = *recording;
        r.label = shownDevice(device.entry);
        SessionConfig config = sessionConfig(device);
        config.label = r.label + ": ";
        // Only keeps the latest figures; the loop below draws them, so the sessions don't compete
        // for one progress line.
        config.progress = [&mutex, &r](const Snapshot &snapshot) {
            std::lock_guard<std::mutex> lock(mutex);
            r.snapshot = snapshot;
        };
        r.err = console.writer();
        r.session = std::make_unique<Session>(*device.encoder, r.wakeup, *r.err, console_, std::move(config));
        recordings.push_back(std::move(recording));
    }
    // Threads start only when every session is built. An exception during the building then meets
    // no running thread, whose destruction unjoined would end the program.
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        Recording &r = *recordings[i];
        Output &output = *outputs[i];
        // r and output are captured as references to the objects themselves, which outlive this
        // pass of the loop; `i` does not, so `own` is worked out here, before the thread starts,
        // and carried by value.
        r.thread = std::thread([&, &r = r, &output = output, own = ownFiles(options, devices[i].entry)] {
            r.code = r.session->record(own, output);
            // Anything left in the writer goes out before this recording is counted as finished.
            r.err->flush();
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            changed.notify_all();
        });
    }

    // Ctrl+C reaches every recording; progress is drawn for them all.
    bool stopped = false;
    double lastPlain = 0;
    const Clock::time_point begin = Clock::now();
    for (;;) {
        {
            // Wakes at every tick, or at once when the last recording ends. The lock is released
            // before the work that follows, as the progress callbacks need the same mutex.
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::duration<double>(config_.session.tickSeconds),
                             [&] { return finished == recordings.size(); });
            if (finished == recordings.size()) break;
        }
        // Passed on once, with its cause, because each session listens to its own wakeup and not
        // to wakeup_.
        if (!stopped && wakeup_.stopRequested()) {
            stopped = true;
            for (const std::unique_ptr<Recording> &r : recordings) r->wakeup.requestStop(wakeup_.stopCause());
        }
        takeLibraryLines();
        if (quiet_) continue;
        // The figures are copied under the lock and drawn without it, so a slow console can't
        // block a recording inside its callback. A device that has reported nothing yet is left
        // out.
        std::vector<std::pair<std::string, Snapshot>> figures;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const std::unique_ptr<Recording> &r : recordings)
                if (r->snapshot) figures.emplace_back(r->label, *r->snapshot);
        }
        if (figures.empty()) continue;
        if (console_) {
            // The recordings run side by side, so the longest time stands for all while the
            // amounts add up: 60 s at 8 Mbit/s and 58 s at 6 Mbit/s show as 60 s at 14 Mbit/s.
            Snapshot total;
            for (const auto &[label, snapshot] : figures) {
                total.elapsedSeconds = std::max(total.elapsedSeconds, snapshot.elapsedSeconds);
                total.bytes += snapshot.bytes;
                total.mbitPerSecond += snapshot.mbitPerSecond;
                total.packets += snapshot.packets;
                total.streamErrors += snapshot.streamErrors;
            }
            console.drawProgress(total, config_.session.consoleColumns ? config_.session.consoleColumns() : 0);
        } else if (const double elapsed = secondsBetween(begin, Clock::now());
                   elapsed - lastPlain >= config_.session.plainProgressSeconds) {
            // Moved on only when lines are printed, so the interval runs from one printout to the
            // next. All devices' lines go out in a single write, to stay together.
            lastPlain = elapsed;
            std::string lines;
            for (const auto &[label, snapshot] : figures) lines += label + ": " + formatProgress(snapshot) + "\n";
            console.write(lines);
        }
    }
    // `finished` goes up just before a thread ends, so the threads may still be running here; they
    // must be joined before the codes are read and the recordings destroyed.
    for (const std::unique_ptr<Recording> &r : recordings) r->thread.join();

    std::vector<std::string> failed;
    for (const std::unique_ptr<Recording> &r : recordings)
        if (r->code != kExitSuccess) failed.push_back(r->label);
    if (!failed.empty()) {
        std::string names;
        // Three failures read "A, B and C", two read "A and B".
        for (std::size_t i = 0; i < failed.size(); ++i)
            names += (i == 0 ? "" : i + 1 == failed.size() ? " and " : ", ") + failed[i];
        message(std::to_string(failed.size()) + " of " + std::to_string(recordings.size()) +
                " devices did not record as asked: " + names);
    }
    // The console is a local about to be destroyed, and record() still calls stop(), which may
    // write library lines; from here write() uses err_ again.
    shared_ = nullptr;
    return failed.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace tsrec
