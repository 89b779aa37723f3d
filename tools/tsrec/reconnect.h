// --reconnect: when the recorded device leaves or stalls, whether tsrec
// tries to get it back, for how long, and what the summary says of the
// spans the recording is made of. The session does the waiting and the
// calls; this keeps the count and the times.
#pragma once

#include "cli.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

class ReconnectPolicy {
public:
    enum class Fault {
        Removed,  // the device was removed and its stream ended
        Stalled,  // capturing, but no data for --stall-timeout
    };

    explicit ReconnectPolicy(ReconnectOptions options) : options_(options) {}

    // Whether a fault may be ridden through: --reconnect given, and fewer
    // reconnects than its MAX so far.
    bool allowed() const;
    // Why the recording stops instead, when !allowed() after a fault.
    std::string refusal(Fault fault) const;

    // The stream stopped at `elapsed` seconds into the recording, after
    // the device had delivered `receivedBytes` in all. While waiting()
    // already (the capture was started again and no data came yet), the
    // outage goes on: nothing changes.
    void lost(Fault fault, double elapsed, std::uint64_t receivedBytes);
    // Waiting `waited` seconds since lost(): time to give up?
    bool timedOut(double waited) const;
    // The message when it gives up after `waited` seconds.
    std::string timeoutMessage(double waited) const;
    // Data comes again at `elapsed`: a reconnect done.
    void back(double elapsed);
    // What the user is told then.
    std::string backMessage(double elapsed) const;
    // The recording ended at `elapsed` with `receivedBytes` in all: the
    // last span closes.
    void end(double elapsed, std::uint64_t receivedBytes);

    unsigned reconnects() const { return reconnects_; }
    bool waiting() const { return waiting_; }
    double lostAt() const { return lostAt_; }
    Fault fault() const { return fault_; }
    const std::string &lastReason() const { return lastReason_; }
    double delaySeconds() const { return options_.delaySeconds; }
    // What the summary adds: empty when there was no fault ridden through.
    std::string summaryLines() const;

    static std::string reason(Fault fault);

private:
    ReconnectOptions options_;
    unsigned reconnects_ = 0;
    bool waiting_ = false;
    Fault fault_ = Fault::Removed;
    double lostAt_ = 0;
    double withoutData_ = 0;  // seconds between each loss and the capture running again
    std::uint64_t spanStart_ = 0;
    std::vector<std::uint64_t> spans_;  // bytes the device delivered in each span
    std::string lastReason_;
};

}  // namespace tsrec
