#include "console/progress.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include "console/format.h"

namespace tsrec {

void RateMeter::add(double seconds, std::uint64_t bytes) {
    samples_.push_back({seconds, bytes});
    // Keep one sample at or before the window's start so the span is whole.
    while (samples_.size() > 2 && samples_[1].seconds <= seconds - window_) samples_.pop_front();
}

double RateMeter::mbitPerSecond() const {
    if (samples_.size() < 2) return 0;
    const Sample &first = samples_.front();
    const Sample &last = samples_.back();
    const double span = last.seconds - first.seconds;
    if (span <= 0) return 0;
    return static_cast<double>(last.bytes - first.bytes) * 8.0 / span / 1e6;
}

std::string formatProgress(const Snapshot &snapshot) { return formatProgress(snapshot, 0); }

std::string formatProgress(const Snapshot &snapshot, std::size_t width) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f Mbit/s", snapshot.mbitPerSecond);
    const std::string elapsed = formatElapsed(snapshot.elapsedSeconds);
    const std::string bytes = formatBytes(snapshot.bytes);
    const std::string packets = std::to_string(snapshot.packets);
    const std::string errors = std::to_string(snapshot.streamErrors);
    const bool one = snapshot.streamErrors == 1;
    // From the whole line down to the time alone; errors stay as long as
    // anything but the time does.
    const std::string forms[] = {
        "recording " + elapsed + "  " + bytes + "  " + rate + "  " + packets + " TS packets  " + errors +
            (one ? " stream error" : " stream errors"),
        "recording " + elapsed + "  " + bytes + "  " + rate + "  " + packets + " packets  " + errors +
            (one ? " error" : " errors"),
        elapsed + "  " + bytes + "  " + rate + "  " + errors + (one ? " error" : " errors"),
        elapsed + "  " + bytes + "  " + errors + (one ? " error" : " errors"),
        elapsed + "  " + bytes,
        elapsed,
    };
    for (const std::string &form : forms)
        if (width == 0 || form.size() <= width) return form;
    return forms[std::size(forms) - 1].substr(0, width);
}

std::string ProgressLine::update(const Snapshot &snapshot, std::size_t columns) {
    if (!console_) {
        if (snapshot.elapsedSeconds - lastPlain_ < plainInterval_) return {};
        lastPlain_ = snapshot.elapsedSeconds;
        return formatProgress(snapshot) + '\n';
    }
    columns_ = columns;
    const std::size_t width = columns > 1 ? columns - 1 : 0;
    const std::string text = formatProgress(snapshot, width);
    // Pad over what a longer earlier line left behind; the line on screen
    // is as wide as the widest drawn so far, and never wider than the console.
    if (width > 0 && drawnLength_ > width) drawnLength_ = width;
    std::string line = '\r' + text;
    if (drawnLength_ > text.size()) line.append(drawnLength_ - text.size(), ' ');
    if (text.size() > drawnLength_) drawnLength_ = text.size();
    return line;
}

std::string ProgressLine::clear() {
    if (!console_ || drawnLength_ == 0) return {};
    const std::size_t width = columns_ > 1 ? std::min(drawnLength_, columns_ - 1) : drawnLength_;
    std::string line = '\r' + std::string(width, ' ') + '\r';
    drawnLength_ = 0;
    return line;
}

}  // namespace tsrec
