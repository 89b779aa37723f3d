// `tsrec devices`, and `record` and `info` with --device: the devices come
// from the library's context, by id, and each one chosen is recorded by a
// Session of its own (on this thread for one device, on a thread each for
// several), into an output of its own. A device that leaves ends only its
// own recording.
#pragma once

#include "cli.h"
#include "console/shared_console.h"
#include "devices/device_entry.h"
#include "devices/selector.h"
#include "library/device_context.h"
#include "main_wait.h"
#include "output/output.h"
#include "session.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tsrec {

struct DeviceRunConfig {
    SessionConfig session;  // for each device's Session
    // Once a device has arrived, how long discovery must stay quiet before
    // the list counts as complete: the SDK announces the attached devices
    // one after another, and a name must not be taken as unique while its
    // twin is still being announced.
    double settleSeconds = 0.5;
};

class DeviceRun final : private DeviceEvents {
public:
    // `out` gets the listing of `devices` and `info`'s report goes to
    // standard output as the library prints it; `err` everything else.
    DeviceRun(DeviceContext &context, MainWait &wakeup, std::ostream &out, std::ostream &err, bool console,
              DeviceRunConfig config = {});

    // Where `-o -` writes the stream (see Session::setStandardOutput).
    void setStandardOutput(std::intptr_t handle) { standardOutput_ = handle; }

    int devices(const DevicesOptions &options);
    int info(const InfoOptions &options);
    int record(const RecordOptions &options);

private:
    struct Event {
        enum class Kind { Arrived, Removed, ModeChanged } kind;
        std::int32_t id;
    };
    // A device a selector chose, and once opened, its Library.
    struct Chosen {
        DeviceEntry entry;
        const DeviceSelector *selector = nullptr;
        std::unique_ptr<Library> encoder;
    };
    using Clock = MainWait::Clock;

    void arrived(std::int32_t id) override;
    void removed(std::int32_t id) override;
    void modeChanged(std::int32_t id) override;

    // Starts the context; false (said why) when the SDK did not start.
    bool start();
    void stop();
    // Whether discovery has been quiet for the settling time, counted from
    // `begin` at the earliest.
    bool settled(Clock::time_point begin, Clock::time_point now) const;
    // Until the list may have changed, it may have settled, or `deadline`.
    void waitForChange(Clock::time_point begin, Clock::time_point deadline);
    // The devices `selectors` choose, once each fits exactly one (and `all`
    // at least one) and discovery has settled, or what they fit at
    // `deadline`; none when that is not one device each (said why).
    std::optional<std::vector<Chosen>> choose(const std::vector<DeviceSelector> &selectors, Clock::time_point deadline,
                                              double waitSeconds);
    // The chosen devices, opened; a device that left before it could be
    // opened is waited for again, within `waitSeconds` in all. None when
    // that failed (said why; nothing is left open).
    std::optional<std::vector<Chosen>> openDevices(const std::vector<DeviceSelector> &selectors, double waitSeconds);
    int watch(const DevicesOptions &options);
    SessionConfig sessionConfig(const Chosen &device) const;
    int recordOne(const RecordOptions &options, Chosen &device, Output &output);
    int recordSeveral(const RecordOptions &options, std::vector<Chosen> &devices,
                      std::vector<std::unique_ptr<Output>> &outputs);

    // On `err`, or while several devices record, through their console.
    void write(const std::string &text);
    void message(const std::string &text);
    void note(const std::string &text);  // not with --quiet
    void showLibraryLines(const std::vector<std::string> &lines, const char *prefix);
    // The context's own lines; shown with --verbose.
    void takeLibraryLines();

    DeviceContext &context_;
    MainWait &wakeup_;
    std::ostream &out_;
    std::ostream &err_;
    bool console_;
    DeviceRunConfig config_;
    std::intptr_t standardOutput_ = -1;
    bool started_ = false;
    bool quiet_ = false;
    bool verbose_ = false;
    SharedConsole *shared_ = nullptr;

    // Guarded by wakeup_'s lock.
    bool keepEvents_ = false;  // `devices --watch`: every event is told
    std::deque<Event> events_;
    std::uint64_t changes_ = 0;  // arrivals and removals so far
    Clock::time_point lastArrival_{};
};

}  // namespace tsrec
