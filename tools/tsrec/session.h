// One run of `tsrec record` or `tsrec info` against an encoder: the order
// of calls, the waits, the messages and the exit code. The console control
// handler and the SDK threads reach it only through the MainWait and the
// listener methods.
#pragma once

#include "batch_queue.h"
#include "cli.h"
#include "console/device_removal.h"
#include "console/log_file.h"
#include "console/progress.h"
#include "console/progress_report.h"
#include "console/status_file.h"
#include "console/summary.h"
#include "library/library.h"
#include "library/lines.h"
#include "main_wait.h"
#include "output/output.h"
#include "reconnect.h"
#include "writer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tsrec {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct SessionConfig {
    std::size_t queueBytes = std::size_t{64} << 20;  // about 100 s at 5 Mbit/s
    double tickSeconds = 0.25;                       // checks and console redraws
    double plainProgressSeconds = 5;                 // progress lines when not a console
    double stallSeconds = 5;                         // warn when no data came for this long
    double removalSeconds = 2;                       // after a removal by its name: silence that means gone
    std::function<std::size_t()> consoleColumns;     // the console's width now; none or 0: unknown
    double drainStallSeconds = 5;                    // warn when the output takes nothing at the end
    double statusSeconds = 2;                        // --status: rewritten this often

    // For a device chosen with --device, among others recording at once:
    std::string deviceChoice = "the first one found";  // how it was chosen: "device: NAME (...)"
    std::string label;                                 // before the text of each message: "Studio B #2: "
    std::string deviceWanted;  // what a reconnect waits for, as chosen ("--device 'Cam#2'"); empty: the name
    std::function<void(const Snapshot &)> progress;  // takes the figures instead of the progress line
};

class Session final : public LibraryListener {
public:
    // `err` gets every message of tsrec's own and, with --verbose, the
    // library's console lines; the device report of `info` goes to standard
    // output. `console`: `err` is an interactive console.
    Session(Library &library, MainWait &mainWait, std::ostream &err, bool console, SessionConfig config = {});

    // Where `-o -` writes the stream: a HANDLE on Windows, a file
    // descriptor elsewhere; none (-1) until this is called.
    void setStandardOutput(std::intptr_t handle) { standardOutput_ = handle; }

    int record(const RecordOptions &options);
    // Into an output opened already; `options.output` is not looked at.
    int record(const RecordOptions &options, Output &output);
    int info(const InfoOptions &options);

    void deviceFound(const std::string &name) override;
    void deviceRemoved(const std::string &name) override;
    void batch(const std::uint8_t *data, std::size_t size) override;

private:
    using Clock = MainWait::Clock;

    enum class Stop {
        Time,
        Interrupted,
        WriteEnded,
        DeviceRemoved,
        Stalled,          // no data for --stall-timeout
        NotBack,          // --reconnect: the device did not come back, or came back refusing
        ReconnectsSpent,  // --reconnect=MAX reached
    };

    // What a capture came to, for the summary and the exit code.
    struct CaptureEnd {
        Stop stop = Stop::Time;
        double seconds = 0;
        std::int32_t stopped = 0;            // stopCapture()'s HRESULT
        std::vector<std::string> stopLines;  // what the library printed while stopping
        QueueCounts queued;
        WriterCounts written;
        bool closed = true;
        std::string closeError;
    };

    int withDevice(double waitSeconds, const std::function<int()> &work);
    bool applySettings(const SettingsRequest &request);
    // Which values the last readSettings() read: from its result where the
    // library returns one, else from its lines.
    SettingsRead whatWasRead(const std::vector<std::string> &lines, const EncodingSetting &record) const;
    int capture(const RecordOptions &options, Output &output);
    // The tick loop: progress and warnings until the time is up, Ctrl+C, the
    // output ends or the device goes.
    // `begin`: when the recording began (a reconnect's watch goes on with it).
    Stop watch(const RecordOptions &options, BatchQueue &queue, Writer &writer, Output &output, Clock::time_point begin,
               RateMeter &meter);
    // --reconnect after `fault`: stops the capture, gets the device back
    // and starts it again with the settings given; the outputs stay open.
    // Stop::Time when recording goes on, else why it does not.
    Stop reconnect(const RecordOptions &options, BatchQueue &queue, Output &output, Clock::time_point begin,
                   ReconnectPolicy::Fault fault);
    // --log and --status, opened before anything else; false when refused.
    bool openReports(const RecordOptions &options);
    // --status: the state now, written at once when it changed, else every
    // statusSeconds; `force` writes it now.
    void setState(const std::string &state);
    void writeStatus(bool force = false);
    // Stops the capture and drains the queue into the output, in that order.
    void finish(BatchQueue &queue, Writer &writer, Output &output, CaptureEnd &end);
    // The summary and the messages after it; the exit code.
    int report(const Output &output, const CaptureEnd &end);
    void message(const std::string &text);
    // A message that is no error: not with --quiet.
    void note(const std::string &text);
    // A failure in tsrec's words, then what the library printed about it
    // (unless --verbose has shown that already).
    void fail(const std::string &text, const std::vector<std::string> &libraryDetail);
    // The library's console lines since the last call; shown as they come
    // with --verbose.
    std::vector<std::string> libraryLines();
    // The library's lines on `err_`, each after `prefix`, control
    // characters escaped.
    void showLibraryLines(const std::vector<std::string> &lines, const char *prefix);
    void draw(const std::string &text);
    void setQueue(BatchQueue *queue);

    Library &library_;
    MainWait &mainWait_;
    std::ostream &err_;
    bool console_;
    SessionConfig config_;
    std::optional<ProgressLine> progress_;
    std::unique_ptr<ProgressReport> progressReport_;  // --progress, for the run of record()
    bool quiet_ = false;
    double writeRate_ = 0;  // bytes per second the output took, over the last ticks
    bool verbose_ = false;

    // Guarded by mainWait_'s lock.
    std::optional<std::string> device_;
    std::vector<std::string> removals_;  // names of removed devices, not looked at yet

    std::optional<DeviceRemoval> removal_;  // during a capture

    std::unique_ptr<LogFile> log_;
    std::unique_ptr<StatusFile> statusFile_;
    bool reportsOpen_ = false;
    Status status_;
    Clock::time_point statusWritten_{};
    bool statusWarned_ = false;  // a failed write of the status file was said
    std::optional<ReconnectPolicy> reconnect_;
    bool capturing_ = false;  // a capture runs that finish() must stop
    double lastDataAt_ = 0;   // seconds into the recording of the device's last byte
    std::string wanted_;      // the device to get back after a reconnect: the one found first

    // Where batches go while recording. The lock is held only while a batch
    // is copied in, so the queue can't go away under a late batch.
    std::mutex batchMutex_;
    BatchQueue *queue_ = nullptr;
    std::intptr_t standardOutput_ = -1;
    std::uint64_t recordedBytes_ = 0;      // what the last capture put in the output
    std::atomic<bool> writeEnded_{false};  // the output failed or its reader went
};

}  // namespace tsrec
