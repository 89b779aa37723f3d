/*
 * Measures the write rate over a sliding window and makes the texts that show a recording's
 * progress. formatProgress puts a snapshot into one line; ProgressLine redraws it in place on a
 * console and elsewhere gives a full line now and then. ProgressLine prints nothing itself: the
 * caller must write what update() and clear() return, in that order, or drawnLength_ no longer
 * matches the screen.
 */
#include "progress.h"

#include <cstdio>
#include <sstream>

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
    // `bytes` is a running total and must not go down, as the difference is unsigned. 2,500,000
    // bytes more over 5 s give 4 Mbit/s.
    return static_cast<double>(last.bytes - first.bytes) * 8.0 / span / 1e6;
}

std::string formatElapsed(double seconds) {
    // Cuts fractions and shows a negative time as 0: 65.9 becomes 1:05, 3725 becomes 1:02:05.
    const auto whole = static_cast<long long>(seconds < 0 ? 0 : seconds);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

std::string formatBytes(std::uint64_t bytes) {
    char text[32];
    // Units are decimal: 1,500,000 bytes are 1.50 MB.
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1000000) {
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    } else if (bytes < 1000000000) {
        std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
    }
    return text;
}

std::string formatSeconds(double seconds) {
    std::ostringstream text;
    // The stream drops trailing zeros: 5.0 prints as "5 s", 2.5 as "2.5 s".
    text << seconds << " s";
    return text.str();
}

std::string formatProgress(const Snapshot &snapshot) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f Mbit/s", snapshot.mbitPerSecond);
    std::ostringstream text;
    text << "recording " << formatElapsed(snapshot.elapsedSeconds) << "  " << formatBytes(snapshot.bytes) << "  "
         << rate << "  " << snapshot.packets << " TS packets  " << snapshot.streamErrors
         << (snapshot.streamErrors == 1 ? " stream error" : " stream errors");
    return text.str();
}

std::string ProgressLine::update(const Snapshot &snapshot) {
    const std::string text = formatProgress(snapshot);
    if (!console_) {
        // An empty text means that no line is due yet.
        if (snapshot.elapsedSeconds - lastPlain_ < plainInterval_) return {};
        lastPlain_ = snapshot.elapsedSeconds;
        return text + '\n';
    }
    // Pad over what a longer earlier line left behind; the line on screen
    // is as wide as the widest drawn so far.
    std::string line = '\r' + text;
    if (drawnLength_ > text.size()) line.append(drawnLength_ - text.size(), ' ');
    if (text.size() > drawnLength_) drawnLength_ = text.size();
    return line;
}

std::string ProgressLine::clear() {
    if (!console_ || drawnLength_ == 0) return {};
    std::string line = '\r' + std::string(drawnLength_, ' ') + '\r';
    // Nothing is on screen now, so a second clear() returns nothing and the next update() pads
    // nothing.
    drawnLength_ = 0;
    return line;
}

}  // namespace tsrec
