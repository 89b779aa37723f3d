#include "reconnect.h"

#include "console/format.h"

#include <cmath>

namespace tsrec {

namespace {

// Measured times, to a tenth of a second.
std::string tenths(double seconds) { return formatSeconds(std::round(seconds * 10) / 10); }

}  // namespace

std::string ReconnectPolicy::reason(Fault fault) {
    return fault == Fault::Removed ? "the device was removed" : "the device stalled";
}

bool ReconnectPolicy::allowed() const { return options_.enabled && (!options_.most || reconnects_ < *options_.most); }

std::string ReconnectPolicy::refusal(Fault fault) const {
    const std::string what = fault == Fault::Removed ? "the encoder device was removed" : "the encoder stalled";
    return what + " again after " + std::to_string(reconnects_) + (reconnects_ == 1 ? " reconnect" : " reconnects") +
           ", the most --reconnect " + std::to_string(options_.most.value_or(0)) + " allows; recording stopped";
}

void ReconnectPolicy::lost(Fault fault, double elapsed, std::uint64_t receivedBytes) {
    if (waiting_) return;
    waiting_ = true;
    fault_ = fault;
    lostAt_ = elapsed;
    lastReason_ = reason(fault);
    spans_.push_back(receivedBytes - spanStart_);
    spanStart_ = receivedBytes;
}

bool ReconnectPolicy::timedOut(double waited) const {
    return options_.timeoutSeconds && waited >= *options_.timeoutSeconds;
}

std::string ReconnectPolicy::timeoutMessage(double waited) const {
    return "the encoder device did not come back: waited " + tenths(waited) + " (--reconnect-timeout " +
           formatSeconds(options_.timeoutSeconds.value_or(0)) + ") after " + lastReason_ + "; recording stopped";
}

void ReconnectPolicy::back(double elapsed) {
    waiting_ = false;
    ++reconnects_;
    withoutData_ += elapsed - lostAt_;
}

std::string ReconnectPolicy::backMessage(double elapsed) const {
    return std::string(fault_ == Fault::Removed ? "the encoder device is back" : "data comes again") + " after " +
           tenths(elapsed - lostAt_) + " without data; recording goes on (reconnect " + std::to_string(reconnects_) +
           ")";
}

void ReconnectPolicy::end(double elapsed, std::uint64_t receivedBytes) {
    // Data that came while the recording was being stopped, before anyone
    // looked, still made the reconnect.
    if (waiting_ && receivedBytes > spanStart_) back(elapsed);
    if (waiting_) {
        withoutData_ += elapsed - lostAt_;
        waiting_ = false;
    } else if (!spans_.empty()) {
        spans_.push_back(receivedBytes - spanStart_);
    }
    spanStart_ = receivedBytes;
}

std::string ReconnectPolicy::summaryLines() const {
    if (spans_.empty()) return {};
    std::string text = "  reconnects:     " + std::to_string(reconnects_) + " (the last: " + lastReason_ + "), " +
                       tenths(withoutData_) + " without data in all\n";
    text += "  spans:          " + std::to_string(spans_.size()) + ":";
    for (std::size_t i = 0; i < spans_.size(); ++i)
        text += (i == 0 ? " " : ", ") + std::to_string(spans_[i]) + " bytes";
    return text + "\n";
}

}  // namespace tsrec
