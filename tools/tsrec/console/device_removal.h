// Whether a removal the SDK reports ended the recording. Removals arrive by
// name only, for any device, and two units of one model usually share a
// name (unnamed ones all read as empty): a removal whose name matches is
// only a suspicion until the recorded stream stops.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tsrec {

class DeviceRemoval {
public:
    // `device`: the recorded device's name. `seconds`: how long the stream
    // must go on, or stay silent, after a matching removal to decide.
    DeviceRemoval(std::string device, double seconds) : device_(std::move(device)), seconds_(seconds) {}

    // A removal the SDK reported, `elapsed` seconds into the recording.
    void removed(const std::string &name, double elapsed);

    struct Verdict {
        bool ended = false;              // the recorded device is gone
        std::vector<std::string> notes;  // messages for the user, each said once
    };
    // At each check: the bytes received so far.
    Verdict check(double elapsed, std::uint64_t receivedBytes);

    // A matching removal not decided yet: a failing stop then means gone.
    bool suspected() const { return suspected_; }
    // The recording ended and the capture stopped normally with a matching
    // removal still undecided: the note for the user, if not told yet.
    std::vector<std::string> undecidedAtEnd();
    // When data last came after a matching removal (or the removal itself).
    double lastDataAt() const { return lastData_; }

private:
    std::string device_;
    double seconds_;
    std::vector<std::string> others_;  // removals not looked at yet
    std::set<std::string> told_;
    bool suspected_ = false;
    double suspectedSince_ = 0;
    double lastData_ = 0;  // since the suspicion
    std::uint64_t lastBytes_ = 0;
    bool bytesKnown_ = false;
};

}  // namespace tsrec
