/*
 * Turns durations, byte counts, result codes and device names into short message text. The
 * functions share no state: the numeric ones pick a form from the size of the value, print it into
 * a local buffer and return it as a string, while shownName relies on escapeControls.
 */
#include "console/format.h"

#include "console/escape.h"

#include <cmath>
#include <cstdio>

namespace tsrec {

std::string formatElapsed(double seconds) {
    // The fraction is cut off, not rounded, and a negative time counts as 0: 65.9 gives "1:05".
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
    // The unit is picked after rounding: 999950 bytes are "1.00 MB", not "1000.0 kB".
    const auto value = static_cast<double>(bytes);
    char text[32];
    // Each limit lies half a printed digit below 1000 of its unit: kB shows one decimal, hence
    // 999.95, and MB and GB show two, hence 999.995.
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (value < 999.95e3) {
        std::snprintf(text, sizeof text, "%.1f kB", value / 1e3);
    } else if (value < 999.995e6) {
        std::snprintf(text, sizeof text, "%.2f MB", value / 1e6);
    } else if (value < 999.995e9) {
        std::snprintf(text, sizeof text, "%.2f GB", value / 1e9);
    } else {
        std::snprintf(text, sizeof text, "%.2f TB", value / 1e12);
    }
    return text;
}

std::string formatSeconds(double seconds) {
    // To the millisecond, without trailing zeros: never "3.24198 s" or
    // "1.23457e+06 s"; a figure below a millisecond keeps its digits.
    char text[48];
    // With three decimals such a figure would read as zero, so it gets three significant digits:
    // 0.00012 gives "0.00012 s".
    if (seconds != 0 && std::fabs(seconds) < 0.0005) {
        std::snprintf(text, sizeof text, "%.3g", seconds);
        return std::string(text) + " s";
    }
    std::snprintf(text, sizeof text, "%.3f", seconds);
    // A finite figure has a point here, which stops the stripping of zeros: "10.000" becomes "10."
    // and then "10", not "1".
    std::string figure = text;
    while (figure.back() == '0') figure.pop_back();
    if (figure.back() == '.') figure.pop_back();
    // Negative zero prints as "-0.000" and is stripped to "-0".
    if (figure == "-0") figure = "0";
    return figure + " s";
}

std::string formatAboutSeconds(double seconds) {
    char text[32];
    // Tested after rounding to tenths, so 9.96 gives "10 s" and 9.94 gives "9.9 s".
    if (std::round(seconds * 10) < 100) {
        std::snprintf(text, sizeof text, "%.1f", seconds);
        std::string tenths = text;
        if (tenths.size() > 2 && tenths.compare(tenths.size() - 2, 2, ".0") == 0) tenths.resize(tenths.size() - 2);
        return tenths + " s";
    }
    std::snprintf(text, sizeof text, "%.0f s", seconds);
    return text;
}

std::string hresultText(std::int32_t hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string shownName(const std::string &name) {
    return name.empty() ? std::string("(no name)") : escapeControls(name);
}

}  // namespace tsrec
