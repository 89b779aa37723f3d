/*
 * Turns the command line into a Command: which of record, info, devices or check to run and its
 * options, or an Exit with text and code. parseCommandLine registers the options with CLI11, moves
 * -q and -v behind the command, parses, then tests the options against each other. Validators run
 * during the parse and rewrite values such as 1.5M, 10m or on into plain text CLI11 can convert;
 * parseDecimal underlies the numeric ones. Many options land in locals first and are copied over
 * only when given. Later checks read fields that earlier steps filled, so their order matters.
 */
#include "cli.h"

#include "devices/device_file_name.h"
#include "frame_rates.h"
#include "output/open.h"
#include "output/udp_target.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace tsrec {

namespace {

// Kept apart from 1, which checkFiles returns when a file has errors or cannot be read, so that
// scripts can tell a mistyped command from a bad recording.
constexpr int kUsageError = 2;

// Longer than any recording; the session could not wait longer either.
constexpr double kLongestSeconds = 1e7;
// No H.264 level allows more than 1 Gbit/s (level 6.2, High profile).
constexpr std::int64_t kMinVideoBitrate = 1000, kMaxVideoBitrate = 1000000000;
// Far above what AAC carries in stereo (576 kbit/s at 48 kHz).
constexpr std::int64_t kMinAudioBitrate = 1000, kMaxAudioBitrate = 1000000;
// A minute: longer than a full batch waits at any rate worth watching live.
constexpr std::int64_t kMaxLatencyMs = 60000;

// A number as people write it: digits with an optional decimal point and
// exponent ("2.5", "1e6"), then for bitrates one of k/K, M, G. Never hex or
// octal, never inf or nan. Kept as its digits and a power of ten, so that
// "1.5M" is exactly 1500000 and a value far too large is known as such.
struct Decimal {
    // May be set for a zero as well ("-0"), so callers test zero() before they look at the sign.
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; empty for 0
    // "1.5M" is digits "15" with scale 5; "0.5" is digits "5" with scale -1. Because trailing
    // zeros are stripped, a negative scale means the value is not whole.
    long scale = 0;      // value = digits * 10^scale

    bool zero() const { return digits.empty(); }
    // Digits before the decimal point, 0 for a value below 1.
    long integerDigits() const { return zero() ? 0 : static_cast<long>(digits.size()) + scale; }
};

// Compares characters directly: std::isdigit is undefined for negative char values, which bytes of
// UTF-8 text can be.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Walks the text once with `at`: sign, digits, fraction, exponent, then the suffix. Each part
// moves `at` past what it took, and the text is accepted only if nothing is left at the end. No
// spaces are skipped, so " 5" is refused.
std::optional<Decimal> parseDecimal(const std::string &text, bool unitSuffix) {
    std::size_t at = 0;
    Decimal number;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) number.negative = text[at++] == '-';
    std::string digits;
    long fraction = 0;
    bool seenDigit = false;
    // Digits from both sides of the point go into one string, and `fraction` counts those after
    // it: "8000.50" gives "800050" and 2.
    for (; at < text.size() && isDigit(text[at]); ++at, seenDigit = true) digits.push_back(text[at]);
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && isDigit(text[at]); ++at, seenDigit = true, ++fraction)
            digits.push_back(text[at]);
    }
    // "5." and ".5" both pass; an empty text, a lone sign or a lone "." does not.
    if (!seenDigit) return std::nullopt;
    long exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negativeExponent = false;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) negativeExponent = text[at++] == '-';
        // An "e" has to be followed by digits, so "1e" and "1e+" are refused rather than read as
        // 1.
        if (at == text.size() || !isDigit(text[at])) return std::nullopt;
        // Saturates far beyond any range checked here, so it cannot overflow.
        for (; at < text.size() && isDigit(text[at]); ++at)
            exponent = std::min(exponent * 10 + (text[at] - '0'), 100000L);
        if (negativeExponent) exponent = -exponent;
    }
    // The suffix counts only as the very last character, so "8Mb" falls through to the refusal
    // below. It adds to a written exponent instead of replacing it: "1e3k" is 10^6. Lower-case m
    // and g are not taken.
    if (unitSuffix && at + 1 == text.size()) {
        switch (text[at]) {
            case 'k':
            case 'K':
                exponent += 3;
                ++at;
                break;
            case 'M':
                exponent += 6;
                ++at;
                break;
            case 'G':
                exponent += 9;
                ++at;
                break;
            default: break;
        }
    }
    // Whatever was not consumed makes the whole text unreadable: "0x10" stops at the x, "10ms" at
    // the m.
    if (at != text.size()) return std::nullopt;

    // Leading zeros carry no value. When there is nothing else, digits stays empty, which is how
    // zero() knows a zero such as "0.00".
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return number;  // zero, whatever its sign
    // Each trailing zero dropped from the digits is given back through the scale. For "8000.50",
    // "800050" becomes "80005" and the scale is 0 - 2 + 1 = -1, which is 8000.5 again.
    const std::size_t last = digits.find_last_not_of('0');
    number.digits = digits.substr(first, last - first + 1);
    number.scale = exponent - fraction + static_cast<long>(digits.size() - 1 - last);
    return number;
}

// Whether `number` is a whole number within [min, max] (a range of
// positive numbers), and its value if so.
enum class Fit { Inside, Outside, NotWhole };

// Writes `value` only when it returns Inside; on the other results the caller's variable is left
// as it was.
Fit fitInteger(const Decimal &number, std::int64_t min, std::int64_t max, std::int64_t &value) {
    // A zero has no digits to convert, so it is settled here; it fits only ranges that start at 0
    // or below.
    if (number.zero()) return min <= 0 ? (value = 0, Fit::Inside) : Fit::Outside;
    // The ranges stay far below 10^18, so anything longer is outside.
    if (number.negative || number.integerDigits() > 18) return Fit::Outside;
    // The last digit kept is not a zero, so a negative scale means a real fraction. "1.50e1" gets
    // past this test: its digits are "15" and its scale is 0.
    if (number.scale < 0) {
        // "Out of range" says more than "not whole" about 0.5 or 5000000000.5.
        const long double approximate =
            std::strtold((number.digits + "e" + std::to_string(number.scale)).c_str(), nullptr);
        // The approximation only picks the message, so rounding does not matter much. With a
        // minimum of 1, 0.5 is out of range while 2.5 is not whole. Its text has no decimal point,
        // so the locale cannot change how strtold reads it.
        return approximate < static_cast<long double>(min) || approximate > static_cast<long double>(max)
                   ? Fit::Outside
                   : Fit::NotWhole;
    }
    // At most 18 digits remain, counting the zeros the scale adds, so neither loop can overflow 64
    // bits. For "1.5M" the first loop gives 15 and the second multiplies by ten five times, to
    // 1500000.
    std::int64_t result = 0;
    for (char digit : number.digits) result = result * 10 + (digit - '0');
    for (long i = 0; i < number.scale; ++i) result *= 10;
    if (result < min || result > max) return Fit::Outside;
    value = result;
    return Fit::Inside;
}

// A whole number within [min, max], handed on to CLI11 as plain digits:
// what a value of this kind is called in the messages, and whether it may
// end in k, M or G.
struct WholeKind {
    // Only the pointers are copied into the validator, so these have to be string literals or
    // other text that lives until parsing is done.
    const char *notANumber;  // after the value: " is not a bitrate; ..."
    const char *notWhole;    // after the value: " is not a whole number of ..."
    bool unitSuffix;
};

// Builds a CLI11 validator whose function returns an empty string to accept and a message to
// refuse. The lambda captures by value because the validator is used long after this call has
// returned.
CLI::Validator wholeValue(std::int64_t min, std::int64_t max, const std::string &range, const WholeKind &kind) {
    return CLI::Validator(
        [min, max, range, kind](std::string &input) -> std::string {
            const std::optional<Decimal> number = parseDecimal(input, kind.unitSuffix);
            if (!number) return input + kind.notANumber;
            std::int64_t value = 0;
            switch (fitInteger(*number, min, max, value)) {
                case Fit::Outside: return input + " is out of range: " + range;
                case Fit::NotWhole: return input + kind.notWhole;
                case Fit::Inside: break;
            }
            // Rewriting the input is what lets CLI11 store the number: "1.5M" goes on as
            // "1500000". The change is kept only when the validator is attached with transform();
            // check() does not keep it.
            input = std::to_string(value);
            return {};
        },
        "");
}

// A bitrate in bit/s.
CLI::Validator bitrateValue(std::int64_t min, std::int64_t max, const std::string &range) {
    // The one kind that accepts k, M or G; the others pass false and refuse such an ending.
    return wholeValue(
        min, max, range,
        {" is not a bitrate; write bit/s as 8000000, 8M, 1.5M or 192k", " is not a whole number of bit/s", true});
}

// Whole milliseconds from 0 to `max`.
CLI::Validator millisecondsValue(std::int64_t max, const std::string &range) {
    // The unit is not written here: "10" is accepted and "10ms" is refused.
    return wholeValue(0, max, range,
                      {" is not a number of milliseconds, e.g. 10", " is not a whole number of milliseconds", false});
}

// A whole count from `min` to `max`.
CLI::Validator countValue(std::int64_t min, std::int64_t max, const std::string &range) {
    return wholeValue(min, max, range, {" is not a number, e.g. 5", " is not a whole number", false});
}

// A duration as ffmpeg users write one, in seconds: "10", "2.5", "90s",
// "500ms", "10m", "1.5h", or [HH:]MM:SS[.frac] ("00:10:00", "1:30"). None
// when it is none of them; a negative value is returned as such.
std::optional<double> parseDuration(const std::string &text) {
    // Reads a part without its unit, sign included. It is shared by the colon form, the suffixed
    // form and the plain number, so all of them accept the same spellings.
    const auto decimalSeconds = [](const std::string &digits) -> std::optional<double> {
        const std::optional<Decimal> number = parseDecimal(digits, false);
        if (!number) return std::nullopt;
        if (number->zero()) return 0.0;
        // Far beyond any range checked here: out of range, not unreadable.
        if (number->integerDigits() > 12) return number->negative ? -1e13 : 1e13;
        // At most 12 digits stand before the point here. The text is rebuilt from digits and
        // exponent without a point, so strtod does not depend on the locale.
        const double value = std::strtod((number->digits + "e" + std::to_string(number->scale)).c_str(), nullptr);
        return number->negative ? -value : value;
    };
    if (text.find(':') != std::string::npos) {
        // Whole hours and minutes, seconds below 60 after minutes.
        std::vector<std::string> parts;
        // Splits at each colon and keeps empty pieces, so "1:" yields "1" and "", and the empty
        // one is refused in the loop below.
        std::size_t from = 0;
        for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
            parts.push_back(text.substr(from, colon - from));
        parts.push_back(text.substr(from));
        if (parts.size() > 3) return std::nullopt;
        double total = 0;
        // Builds the total from the left, multiplying by 60 at each step: "00:10:00" is (0 * 60 +
        // 10) * 60 + 0 = 600, and "1:30" is 90.
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string &part = parts[i];
            const bool last = i + 1 == parts.size();
            // Each part starts with a digit, which rules out signs, and only the last may hold
            // more than digits: "1:30.5" is read, "1.5:30" is not.
            if (part.empty() || !isDigit(part[0]) ||
                (!last && part.find_first_not_of("0123456789") != std::string::npos))
                return std::nullopt;
            const std::optional<double> value = decimalSeconds(part);
            // The limit of 60 spares the first part, so "90:00" is ninety minutes, 5400 seconds,
            // while "1:75" is refused.
            if (!value || (i > 0 && *value >= 60)) return std::nullopt;
            total = total * 60 + *value;
        }
        return total;
    }
    struct Unit {
        const char *suffix;
        double seconds;
    };
    // "ms" has to come before "s": tried the other way round, "500ms" would match "s" and leave
    // "500m", which is no number.
    static const Unit kUnits[] = {{"ms", 0.001}, {"s", 1}, {"m", 60}, {"h", 3600}};
    for (const Unit &unit : kUnits) {
        const std::size_t length = std::strlen(unit.suffix);
        // Something must stand before the suffix. A bare "s" matches none of them and is refused
        // as a number at the end.
        if (text.size() > length && text.compare(text.size() - length, length, unit.suffix) == 0) {
            const std::optional<double> value = decimalSeconds(text.substr(0, text.size() - length));
            if (!value) return std::nullopt;
            // A number too large to read comes back as 1e13, and even as milliseconds that is 1e10
            // seconds, still past the limit of 1e7, so it is reported as out of range.
            return *value * unit.seconds;
        }
    }
    return decimalSeconds(text);
}

// A duration (parseDuration), handed on as seconds; `zeroAllowed` says
// whether 0 itself is.
CLI::Validator secondsValue(bool zeroAllowed, const std::string &range) {
    // Tells apart text that is no duration from a duration outside the range, so each gets its own
    // message. As in wholeValue, the rewritten input needs transform().
    return CLI::Validator(
        [zeroAllowed, range](std::string &input) -> std::string {
            const std::optional<double> value = parseDuration(input);
            if (!value)
                return input + " is not a duration: give seconds (10, 2.5, 90s), minutes (10m), hours (1.5h) or " +
                       "HH:MM:SS";
            // Settled before the range test, which refuses 0. Where zero is not allowed, it goes
            // on to that test and is reported as out of range.
            if (*value == 0 && zeroAllowed) {
                input = "0";
                return {};
            }
            if (!(*value > 0 && *value <= kLongestSeconds)) return input + " is out of range: " + range;
            // Seventeen significant digits bring back exactly the same double when CLI11 reads the
            // text again; "1.5h" is handed on as 5400.
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", *value);
            input = text;
            return {};
        },
        "");
}

// One of a few whole numbers, written in decimal.
CLI::Validator oneOfValue(const std::vector<int> &allowed) {
    // The choices as the message lists them, for example "1, 2", put together once and copied into
    // the validator.
    std::string list;
    for (int value : allowed) list += (list.empty() ? "" : ", ") + std::to_string(value);
    return CLI::Validator(
        [allowed, list](std::string &input) -> std::string {
            const std::optional<Decimal> number = parseDecimal(input, false);
            std::int64_t value = 0;
            // The last entry serves as the upper bound, so `allowed` must not be empty, must hold
            // its largest value last and must contain positive numbers only. Other spellings of a
            // listed number pass too: "2.0" is handed on as "2".
            if (number && fitInteger(*number, 1, allowed.back(), value) == Fit::Inside &&
                std::find(allowed.begin(), allowed.end(), value) != allowed.end()) {
                input = std::to_string(value);
                return {};
            }
            return input + " is not one of " + list;
        },
        "");
}

// "on" or "off", handed on as the 1 or 0 a bool parses from.
CLI::Validator onOffValue() {
    return CLI::Validator(
        [](std::string &input) -> std::string {
            // Only these two lower-case words pass; "ON", "true" or "1" are refused before CLI11's
            // own reading of a bool could take them.
            if (input == "on" || input == "off") {
                input = input == "on" ? "1" : "0";
                return {};
            }
            return input + " is not on or off";
        },
        "");
}

CLI::Validator nonEmptyFileName() {
    // Leaves the text unchanged, so check() is enough for it. It catches an argument that is
    // present but empty, as an unset shell variable in quotes would give.
    return CLI::Validator(
        [](std::string &input) -> std::string {
            return input.empty() ? "the file name is empty; name the .ts file to write" : std::string();
        },
        "");
}

void addWait(CLI::App &command, double &wait) {
    // CLI11 keeps a reference to `wait` and writes to it during the parse, so the variable has to
    // outlive the parse. Without the option, the default already in it stays.
    command.add_option("--wait", wait, "How long to wait for the encoder device (default 5 s): 30, 90s, 2m, 00:01:00")
        ->type_name("DURATION")
        ->transform(secondsValue(true, "0 to 10000000 seconds"));
}

void addDevice(CLI::App &command, std::vector<std::string> &selectors, const std::string &what) {
    // An option bound to a vector would otherwise swallow the plain words that follow it. This way
    // each --device takes one value, and repeating it adds another.
    command.add_option("--device", selectors, what)->type_name("SELECTOR")->allow_extra_args(false);
}

// The selectors as given, or a usage problem: each must be one, `all`
// stands alone, and none is given twice.
std::string parseSelectors(const std::vector<std::string> &texts, std::vector<DeviceSelector> &selectors) {
    // Appends to `selectors` as it goes, so that each text is compared with those before it. After
    // a problem the list is only partly filled, and the caller has to give up on it.
    for (const std::string &text : texts) {
        DeviceSelector::Parsed parsed = DeviceSelector::parse(text);
        if (!parsed.selector) return parsed.problem;
        for (const DeviceSelector &earlier : selectors)
            if (earlier.text() == text) return parsed.selector->shown() + " is given twice; give each device once";
        selectors.push_back(*parsed.selector);
    }
    // Looked at after the loop, because `all` may stand before or after the selector it conflicts
    // with.
    const bool all = std::any_of(selectors.begin(), selectors.end(),
                                 [](const DeviceSelector &s) { return s.kind() == DeviceSelector::Kind::All; });
    if (all && selectors.size() > 1) return "--device all selects every device; give it alone";
    return {};
}

// What is wrong with -o for the devices selected: several need {device}
// in a file name, so that each gets its own.
std::string deviceOutputProblem(const RecordOptions &record) {
    // `all` counts as several even if one device turns out to be attached, since that is not known
    // while the command line is read.
    const bool several = record.devices.size() > 1 ||
                         (record.devices.size() == 1 && record.devices[0].kind() == DeviceSelector::Kind::All);
    const bool placeholder = hasDevicePlaceholder(record.output);
    // Standard output and anything with a URL scheme are not files; they offer no name into which
    // a device's name could go.
    const bool file = record.output != "-" && record.output.find("://") == std::string::npos;
    // A placeholder without --device is reported first, whatever kind of output it stands in. The
    // tests after it can then assume that {device} has a selector to get its name from.
    if (placeholder && record.devices.empty())
        return "{device} in -o names the device of --device: give --device (tsrec devices lists them)";
    if (placeholder && !file) return "{device} goes in a file name, a segment pattern or a playlist's name";
    if (several && !file)
        return "several devices go to files of their own: -o with {device}, e.g. -o '{device}.ts'; - and udp:// "
               "take one device";
    if (several && !placeholder)
        return "several devices need {device} in -o, so that each has a file of its own: e.g. -o '{device}.ts'";
    // The files that follow one recording: one each, too.
    const std::pair<const char *, std::string> followers[] = {
        {"--status", record.statusPath}, {"--log", record.logPath}, {"--progress", record.progress.value_or("")}};
    // An option that was not given has an empty path and passes. With several devices, one shared
    // name would have each recording write to the same file, so it is refused with a suggestion:
    // run.txt becomes '{device}-run.txt', and "-" becomes '{device}-progress.txt', having no name
    // to build on.
    for (const auto &[option, path] : followers) {
        if (hasDevicePlaceholder(path) && record.devices.empty())
            return std::string("{device} in ") + option + " names the device of --device: give --device";
        if (several && !path.empty() && !hasDevicePlaceholder(path))
            return std::string(option) +
                   " follows one recording: with several devices, put {device} in its name "
                   "too (" +
                   option + " '{device}-" + (path == "-" ? "progress.txt" : path) + "')";
    }
    return {};
}

// -q and -v contradict each other; parseCommandLine refuses both at once.
void addVerbosity(CLI::App &command, bool &quiet, bool &verbose) {
    command.add_flag("-q,--quiet", quiet, "Print nothing but errors");
    command.add_flag("-v,--verbose", verbose, "Also show the library's console lines (on standard error)");
}

// "record does not take b.ts c.ts", with where a file name goes.
std::string notTaken(const std::string &command, const std::vector<std::string> &words) {
    // Lists the words in the order given. A word without a leading dash is probably a file name
    // typed without -o, which is why the hint is added for record alone.
    std::string message = command + " does not take";
    bool plainWord = false;
    for (const std::string &word : words) {
        message += " " + word;
        if (word.empty() || word[0] != '-') plainWord = true;
    }
    if (plainWord && command == "record") message += "; the file to write goes after -o";
    return message;
}

// CLI11's own wording of a parse error, in tsrec's: "--wait: At Most 1
// required but received 2", "--fps: 1 required 24|25|30|50|60 missing",
// "--output is required". Messages of tsrec's own checks pass unchanged.
std::string parseProblem(const std::string &text) {
    // These patterns follow CLI11's English messages word for word. If the library words one
    // differently, nothing matches and its own text is shown instead. They are static so that each
    // is compiled only once.
    static const std::regex tooMany(R"(^(\S+): At Most 1 required but received (\d+)$)");
    static const std::regex noValue(R"(^(\S+): \d+ required (\S+) missing$)");
    static const std::regex required(R"(^(\S+) is required$)");
    std::smatch match;
    if (std::regex_match(text, match, tooMany))
        return match[1].str() + " is given " + match[2].str() + " times; give it once";
    if (std::regex_match(text, match, noValue)) return match[1].str() + " needs a value: " + match[2].str();
    if (std::regex_match(text, match, required)) {
        // The positional argument is registered as "files", without dashes, and that name would
        // mean little to a user.
        if (match[1].str() == "files") return "check needs the files to check: tsrec check FILE...";
        if (match[1].str() == "--output")
            return "record needs --output (-o) FILE: the file to write, - for standard output, udp://HOST:PORT, or "
                   "NAME.m3u8 for HLS";
        return match[1].str() + " must be given";
    }
    return text;
}

}  // namespace

// Takes the arguments with the program's name first and does not end the process itself: help,
// version and usage errors come back as an Exit command with the text in `out` or `err`. It stops
// at the first problem found.
Command parseCommandLine(const std::vector<std::string> &args, const std::string &version) {
    CLI::App app("Records an H.264 streaming encoder to an MPEG-2 transport stream file.", "tsrec");
    app.set_version_flag("--version", version);
    // At most one; none is reported below, naming what is missing.
    app.require_subcommand(0, 1);
    app.footer(
        "record, info and devices take -q, --quiet (print nothing but errors) and -v, --verbose (also show the\n"
        "library's console lines), after the command or before it: tsrec -v info\n\n"
        "Examples:\n  tsrec record -o capture.ts -t 10\n  tsrec record -o capture.ts -t 00:10:00 -y\n"
        "  tsrec record -o capture.ts --fps 50 --bitrate 8M\n  tsrec record -o x.ts -t 1h --progress progress.txt\n"
        "  tsrec info\n  tsrec devices\n  tsrec record --device 'Simulated Encoder#2' -o second.ts -t 10\n"
        "  tsrec record --device all -o '{device}.ts' -t 10\n  tsrec check capture.ts");

    // CLI11 and the usageError lambda hold references to this object and to the locals below, so
    // they have to stay in place until parsing and checking are done.
    Command command;
    RecordOptions &record = command.record;

    // Locals rather than fields of `record`: count() later decides whether a value is copied,
    // which keeps "not given" distinct from 0 or off and leaves the device's setting alone.
    double seconds = 0;
    std::int64_t videoBitrate = 0, audioBitrate = 0;
    int fps = 0;
    bool bFrames = false, cabac = false;

    CLI::App *recordCommand = app.add_subcommand("record", "Record the encoder's stream to a file");
    CLI::Option *outputOption =
        recordCommand
            ->add_option("-o,--output", record.output,
                         "The .ts file to write; - for standard output, udp://HOST:PORT or rtp://HOST:PORT to send it, "
                         "with --segment a "
                         "name with a counter (rec-%03d.ts), or NAME.m3u8 for an HLS playlist with its segments "
                         "beside it (NAME-00000.ts, ...; no counter needed)")
            ->required()
            ->type_name("FILE")
            ->check(nonEmptyFileName());
    CLI::Option *secondsOption =
        recordCommand
            ->add_option("-t,--time", seconds,
                         "How long to record (default: until Ctrl+C): seconds (10, 2.5, 90s), minutes (10m), hours "
                         "(1.5h) or HH:MM:SS")
            ->type_name("DURATION")
            ->transform(secondsValue(false, "more than 0, up to 10000000 seconds"));
    addWait(*recordCommand, record.waitSeconds);
    double segmentSeconds = 0;
    CLI::Option *segmentOption = recordCommand
                                     ->add_option("--segment", segmentSeconds,
                                                  "Cut the recording into files of about SECONDS each, at keyframes "
                                                  "(default 2 for .m3u8)")
                                     ->type_name("SECONDS")
                                     ->transform(secondsValue(false, "more than 0, up to 10000000 seconds"));
    CLI::Option *bitrateOption =
        recordCommand->add_option("--bitrate", videoBitrate, "Video bitrate in bit/s, e.g. 8M or 1.5M (1k to 1G)")
            ->type_name("BPS")
            ->transform(bitrateValue(kMinVideoBitrate, kMaxVideoBitrate, "1k to 1G bit/s"));
    std::vector<int> rates;
    std::string rateNames;  // "24|25|30|50|60"
    // Accepted values, help text and messages come from the one table, so a rate added there is
    // taken here too. oneOfValue uses the last rate as its upper bound, so the highest has to stay
    // at the end.
    for (const tsr::FrameRate &rate : tsr::kFrameRates) {
        rates.push_back(rate.framesPerSecond);
        rateNames += (rateNames.empty() ? "" : "|") + std::to_string(rate.framesPerSecond);
    }
    CLI::Option *fpsOption =
        recordCommand->add_option("--fps", fps, "Frame rate")->type_name(rateNames)->transform(oneOfValue(rates));
    CLI::Option *bFramesOption =
        recordCommand->add_option("--bframes", bFrames, "B-frames")->type_name("on|off")->transform(onOffValue());
    CLI::Option *cabacOption = recordCommand->add_option("--cabac", cabac, "CABAC entropy coding (off: CAVLC)")
                                   ->type_name("on|off")
                                   ->transform(onOffValue());
    CLI::Option *audioOption =
        recordCommand->add_option("--audio-bitrate", audioBitrate, "Audio bitrate in bit/s, e.g. 192k (1k to 1M)")
            ->type_name("BPS")
            ->transform(bitrateValue(kMinAudioBitrate, kMaxAudioBitrate, "1k to 1M bit/s"));
    std::int32_t latency = 0;
    CLI::Option *latencyOption =
        recordCommand
            ->add_option("--latency", latency,
                         "Send the stream on once its oldest byte has waited MS milliseconds (default 10 for - and "
                         "udp://; 0, and the default for files: in full 128 KiB batches)")
            ->type_name("MS")
            ->transform(millisecondsValue(kMaxLatencyMs, "0 to 60000 ms"));
    unsigned listSize = 0, wrap = 0;
    CLI::Option *listSizeOption =
        recordCommand
            ->add_option("--hls-list-size", listSize, "Keep the playlist's last N segments (default 0: all of them)")
            ->type_name("N")
            ->transform(countValue(0, 1000000, "0 to 1000000"));
    CLI::Option *deleteOption = recordCommand->add_flag("--hls-delete", record.series.hls.deleteOld,
                                                        "Remove the segments that leave the playlist's list");
    CLI::Option *dateTimeOption =
        recordCommand->add_flag("--hls-program-date-time", record.series.hls.programDateTime,
                                "Give each segment of the playlist its wall-clock time (#EXT-X-PROGRAM-DATE-TIME)");
    CLI::Option *wrapOption =
        recordCommand->add_option("--segment-wrap", wrap, "Number the segment files 0 to N-1, then from 0 again")
            ->type_name("N")
            ->transform(countValue(1, 1000000, "1 to 1000000"));
    std::uint64_t segmentStart = 0;
    CLI::Option *segmentStartOption =
        recordCommand->add_option("--segment-start", segmentStart, "Number the first segment file N (default 0)")
            ->type_name("N")
            ->transform(countValue(0, 1000000000, "0 to 1000000000"));
    CLI::Option *continueOption = recordCommand->add_flag(
        "--continue", record.series.continuing,
        "Go on with the segment series (and HLS playlist) on disk: the next number after its highest file");
    CLI::Option *atClockOption = recordCommand->add_flag(
        "--segment-at-clock", record.series.atClock,
        "Cut at multiples of --segment of the local time of day (00:00, 00:10, ...), not of the recording's");
    // Text rather than a number, because MAX may be left out: a bare --reconnect leaves this
    // empty, and count() still shows that it was given.
    std::string reconnectMost;
    CLI::Option *reconnectOption =
        recordCommand
            ->add_option("--reconnect", reconnectMost,
                         "When the device leaves or stalls, keep the outputs open, wait for it to come back and "
                         "record on; MAX: at most that many times")
            ->type_name("[MAX]")
            ->expected(0, 1)
            ->transform(countValue(1, 1000000000, "1 to 1000000000"));
    CLI::Option *reconnectDelayOption = recordCommand
                                            ->add_option("--reconnect-delay", record.reconnect.delaySeconds,
                                                         "The pause between tries to get the device back (default 1 s)")
                                            ->type_name("DURATION")
                                            ->transform(secondsValue(true, "0 to 10000000 seconds"));
    double reconnectTimeout = 0;
    CLI::Option *reconnectTimeoutOption =
        recordCommand
            ->add_option(
                "--reconnect-timeout", reconnectTimeout,
                "Give up (exit 1) when the device is not back within DURATION of its last byte (default: wait on)")
            ->type_name("DURATION")
            ->transform(secondsValue(false, "more than 0, up to 10000000 seconds"));
    double stallSeconds = 0;
    CLI::Option *stallOption =
        recordCommand
            ->add_option("--stall-timeout", stallSeconds,
                         "No data for DURATION while capturing is a fault: restart the capture (--reconnect) or stop "
                         "(default: only after the device was removed, 2 s)")
            ->type_name("DURATION")
            ->transform(secondsValue(false, "more than 0, up to 10000000 seconds"));
    recordCommand
        ->add_option("--status", record.statusPath,
                     "Keep FILE up to date, every few seconds, with how the recording is going, as JSON")
        ->type_name("FILE")
        ->check(nonEmptyFileName());
    recordCommand
        ->add_option("--log", record.logPath, "Append what tsrec says to FILE, each line with the date and time")
        ->type_name("FILE")
        ->check(nonEmptyFileName());
    // Kept as typed during the parse; parseSelectors turns them into selectors afterwards, so that
    // its problems are worded as tsrec's own.
    std::vector<std::string> recordDevices, infoDevices;
    addDevice(*recordCommand, recordDevices,
              "The device to record: an index from 'tsrec devices', a name, NAME#N (the Nth of that name) or all; "
              "give it more than once for several devices, each to its own file: -o with {device} in it (default: "
              "the first device found)");
    recordCommand->add_flag("-f,-y,--force", record.force, "Replace FILE if it exists (-y as in ffmpeg)");
    // Repeats the default, so it changes nothing by itself; it is read only to refuse -n together
    // with --force.
    bool neverReplace = false;
    recordCommand->add_flag("-n,--no-overwrite", neverReplace,
                            "Never replace an existing FILE: refuse it (the default; as in ffmpeg)");
    std::string progressFile;
    CLI::Option *progressOption =
        recordCommand
            ->add_option("--progress", progressFile,
                         "Write the recording's figures to FILE (- for standard output) as key=value lines, a "
                         "block every second ending in progress=continue, the last in progress=end (as ffmpeg's "
                         "-progress)")
            ->type_name("FILE|-")
            ->check(nonEmptyFileName());
    // The leading "!" makes this a negated flag for CLI11: giving --no-flush stores false in
    // record.flush.
    recordCommand->add_flag("!--no-flush", record.flush,
                            "Do not wait for each file to reach the disk as it closes (faster for many short "
                            "segments; after a power loss a playlist may name segments cut short)");
    addVerbosity(*recordCommand, record.quiet, record.verbose);
    recordCommand->footer(
        "Settings not given stay as the device has them. Ctrl+C stops the recording; a second Ctrl+C "
        "aborts.");

    CLI::App *infoCommand = app.add_subcommand("info", "Print the encoder's report and current settings");
    addWait(*infoCommand, command.info.waitSeconds);
    addDevice(*infoCommand, infoDevices,
              "The device to report on: an index from 'tsrec devices', a name or NAME#N (default: the first one "
              "found)");
    addVerbosity(*infoCommand, command.info.quiet, command.info.verbose);

    DevicesOptions &devices = command.devices;
    double watchSeconds = 0;
    CLI::App *devicesCommand = app.add_subcommand("devices", "List the encoder devices attached");
    addWait(*devicesCommand, devices.waitSeconds);
    devicesCommand->add_flag("--json", devices.json, "As JSON, for programs");
    CLI::Option *watchOption = devicesCommand->add_flag(
        "--watch", devices.watch, "Go on: one line per device arriving, leaving or changing its mode, until Ctrl+C");
    CLI::Option *watchTimeOption =
        devicesCommand->add_option("-t,--time", watchSeconds, "With --watch: how long to watch (10, 90s, 10m, 1h)")
            ->type_name("DURATION")
            ->transform(secondsValue(false, "more than 0, up to 10000000 seconds"));
    addVerbosity(*devicesCommand, devices.quiet, devices.verbose);
    devicesCommand->footer(
        "Lists the devices attached once the first has arrived (waiting up to --wait) and the rest have followed. "
        "The index, the name and NAME#N (for devices sharing a name) are what --device takes; an index may change "
        "as devices come and go, a name stays.");

    CLI::App *checkCommand =
        app.add_subcommand("check", "Check recordings (any transport-stream file) and report what is wrong");
    // A positional argument bound to a vector: it takes as many files as are named, and at least
    // one is required.
    checkCommand->add_option("files", command.check.files, "The files to check")
        ->required()
        ->type_name("FILE...")
        ->check(nonEmptyFileName());
    checkCommand->add_flag("--json", command.check.json, "The report as JSON, one object per file");
    // The value is passed on to StreamReport::errors(), which counts up to that priority: with 1,
    // a file with only priority 2 errors still ends in exit status 0.
    checkCommand
        ->add_option("--fail-on", command.check.failOn,
                     "Exit 1 for errors of priority 1 only, or of priority 1 and 2 (default 2)")
        ->type_name("1|2")
        ->transform(oneOfValue({1, 2}));
    checkCommand->add_flag("-q,--quiet", command.check.quiet, "No report: only the exit status and unreadable files");
    checkCommand->footer(
        "Priority 1: sync loss and sync byte errors, PAT and PMT missing for over 0.5 s or malformed, continuity\n"
        "errors, listed PIDs missing. Priority 2: transport error flags, PAT and PMT CRC errors, PCRs over\n"
        "100 ms apart or jumping without the discontinuity indicator, PTS over 700 ms apart. Exit 0: every file\n"
        "read and clean at the --fail-on priority; 1: errors, or a file that could not be read or is not a\n"
        "transport stream; 2: a usage error.");

    // Also replaces a kind already set to Record, Devices or Info, so it can be returned at any
    // point. `helpFor` is empty or a command's name with a space after it, as it is joined
    // directly to "--help".
    const auto usageError = [&command](const std::string &message, const std::string &helpFor) {
        command.kind = Command::Kind::Exit;
        command.exitCode = kUsageError;
        command.err = "tsrec: " + message + "\nRun 'tsrec " + helpFor + "--help' for more information.\n";
        return command;
    };

    // -q and -v may also come before the command ("tsrec -v info"); they
    // are read as the command's own.
    const auto verbosityFlag = [](const std::string &arg) {
        return arg == "-q" || arg == "--quiet" || arg == "-v" || arg == "--verbose";
    };
    // Ends on the first word that is not a verbosity flag, or at the end. An empty argument list
    // also ends in the error below, so args.front() further down has an element to read.
    std::size_t at = args.empty() ? 0 : 1;
    while (at < args.size() && verbosityFlag(args[at])) ++at;
    // CLI11 would only say that a subcommand is required.
    if (at >= args.size()) return usageError("a command is required: record, info, devices or check", "");
    // Words with a dash, such as --help, are left for CLI11. The names are spelled out here as
    // well as where the subcommands are added, so a new command must be entered in both places or
    // it is refused.
    if (const std::string &word = args[at];
        !word.empty() && word[0] != '-' && word != "record" && word != "info" && word != "devices" && word != "check")
        return usageError("'" + word + "' is not a command; the commands are record, info, devices and check", "");
    // Puts the command first and the flags before it right behind it, since only the subcommands
    // define them. "tsrec -v info --wait 5" has `at` 2 and becomes "tsrec info -v --wait 5".
    std::vector<std::string> ordered{args.front(), args[at]};
    ordered.insert(ordered.end(), args.begin() + 1, args.begin() + static_cast<std::ptrdiff_t>(at));
    ordered.insert(ordered.end(), args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());

    // "-o -t 2": -o took the option after it as its file.
    const auto outputTookOption = [&]() -> std::string {
        // A lone "-" is standard output and passes. A dash name that is not one of record's
        // options, such as "-take.ts", passes as a file name.
        for (const std::string &taken : outputOption->results())
            if (taken.size() > 1 && taken[0] == '-' && recordCommand->get_option_no_throw(taken) != nullptr)
                return "-o needs the file to write before " + taken +
                       ": -o FILE, - for standard output, udp://HOST:PORT or NAME.m3u8";
        return {};
    };

    // The pointers lead into the strings of `ordered`, which must not be changed or destroyed
    // before the parse is over.
    std::vector<const char *> argv;
    argv.reserve(ordered.size());
    for (const std::string &arg : ordered) argv.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError &error) {
        // CLI11 throws for --help and --version as well as for mistakes. Given these streams,
        // exit() writes its text into them instead of to the terminal, and its code tells the two
        // cases apart.
        std::ostringstream out, err;
        const int code = app.exit(error, out, err);
        // --help and --version succeed; everything else is a usage error.
        if (code == 0) {
            command.kind = Command::Kind::Exit;
            command.out = out.str();
            return command;
        }
        // The subcommand that had been reached when the parse failed, with the space usageError
        // expects; empty if there was none.
        const std::string helpFor = recordCommand->parsed()    ? "record "
                                    : infoCommand->parsed()    ? "info "
                                    : devicesCommand->parsed() ? "devices "
                                    : checkCommand->parsed()   ? "check "
                                                               : "";
        // Words the command does not take come first: "record -x" is about
        // -x, not the -o it lacks. remaining() has them in the order typed.
        // An option before the command is tsrec's, whatever command follows.
        const bool beforeCommand = !ordered[1].empty() && ordered[1][0] == '-';
        // Comes before the leftover words: in "-o -t 2" the -t is taken as the file, which leaves
        // "2" over, and a complaint about "2" would hide the real mistake.
        if (const std::string problem = outputTookOption(); !problem.empty()) return usageError(problem, "record ");
        if (const std::vector<std::string> extras = app.remaining(true); !extras.empty() && helpFor == "record ") {
            // ffmpeg's "-f mpegts": here -f is --force and takes no value.
            for (std::size_t i = 1; i + 1 < ordered.size(); ++i)
                if (ordered[i] == "-f" && ordered[i + 1] == extras.front())
                    return usageError("record does not take " + extras.front() +
                                          ": -f is --force here (replace FILE), not ffmpeg's format option; tsrec "
                                          "always writes an MPEG transport stream, so leave out -f " +
                                          extras.front(),
                                      "record ");
        }
        // The trailing space of helpFor is cut off, as the name goes into a sentence here.
        if (const std::vector<std::string> extras = app.remaining(true); !extras.empty())
            return usageError(
                notTaken(beforeCommand || helpFor.empty() ? "tsrec" : helpFor.substr(0, helpFor.size() - 1), extras),
                helpFor);
        return usageError(parseProblem(error.what()), helpFor);
    }

    // Check's options do not conflict with each other, so it is done; the tests below concern the
    // other three commands.
    if (checkCommand->parsed()) {
        command.kind = Command::Kind::Check;
        return command;
    }
    // require_subcommand(0, 1) lets a line without any command parse, so that case has to be
    // caught here.
    if (!recordCommand->parsed() && !infoCommand->parsed() && !devicesCommand->parsed())
        return usageError("a command is required: record, info, devices or check", "");
    // All three pairs can be tested together, because only the command that was parsed can have
    // its flags set.
    if ((record.quiet && record.verbose) || (command.info.quiet && command.info.verbose) ||
        (devices.quiet && devices.verbose))
        return usageError("--quiet and --verbose contradict each other; give one of them",
                          recordCommand->parsed() ? "record "
                          : infoCommand->parsed() ? "info "
                                                  : "devices ");
    if (devicesCommand->parsed()) {
        command.kind = Command::Kind::Devices;
        if (watchTimeOption->count() > 0) {
            // Refused rather than ignored: without --watch the list ends by itself, and a time for
            // it would mean nothing.
            if (watchOption->count() == 0) return usageError("-t goes with --watch: how long to watch", "devices ");
            devices.seconds = watchSeconds;
        }
        return command;
    }
    if (recordCommand->parsed()) {
        command.kind = Command::Kind::Record;
        // Tested again after a parse that succeeded: "record -o -y" is complete for CLI11, with a
        // file named "-y".
        if (const std::string problem = outputTookOption(); !problem.empty()) return usageError(problem, "record ");
        // From here on count() shows which options were given, and only those are copied, so the
        // fields of the rest keep their initial state.
        if (secondsOption->count() > 0) record.seconds = seconds;
        if (bitrateOption->count() > 0) record.settings.videoBitrate = videoBitrate;
        if (fpsOption->count() > 0) record.settings.fps = fps;
        if (bFramesOption->count() > 0) record.settings.bFrames = bFrames;
        if (cabacOption->count() > 0) record.settings.cabac = cabac;
        if (audioOption->count() > 0) record.settings.audioBitrate = audioBitrate;
        if (segmentOption->count() > 0) record.segmentSeconds = segmentSeconds;
        if (latencyOption->count() > 0) record.latencyMs = latency;
        if (record.force && neverReplace)
            return usageError("-n (never overwrite) and --force (-y) contradict each other; give one of them",
                              "record ");
        if (progressOption->count() > 0) {
            // Progress lines mixed into the stream on standard output would spoil it for whatever
            // reads it.
            if (progressFile == "-" && record.output == "-")
                return usageError("--progress - and -o - would both write to standard output; give --progress a file",
                                  "record ");
            if (progressFile == record.output)
                return usageError("--progress " + progressFile + " is the recording's own file; give it another",
                                  "record ");
            // Stored before deviceOutputProblem runs, which looks for {device} in this name too.
            record.progress = progressFile;
        }
        // Has to fill record.devices before the next check, which decides from it whether several
        // devices are meant.
        if (const std::string problem = parseSelectors(recordDevices, record.devices); !problem.empty())
            return usageError(problem, "record ");
        if (const std::string problem = deviceOutputProblem(record); !problem.empty())
            return usageError(problem, "record ");
        // Checked as a device's name would make it, and said as given.
        const std::string sample = "DEVICE-1";
        // '{device}.ts' is tested as "DEVICE-1.ts", because braces are not what the output will be
        // called. In a message the sample is turned back into {device}, so the user sees the name
        // as typed.
        if (const std::string problem = outputProblem(withDevice(record.output, sample), record.segmentSeconds);
            !problem.empty())
            return usageError(
                hasDevicePlaceholder(record.output) ? withDevice(problem, kDevicePlaceholder, sample) : problem,
                "record ");
        // Only URL outputs are tested, since latencyProblem needs the parsed target to judge the
        // value.
        if (record.latencyMs && record.output.find("://") != std::string::npos) {
            std::string ignored;  // not a udp:// or rtp:// URL: nothing paces
            if (const std::optional<UdpTarget> target = parseUdpUrl(record.output, ignored))
                if (const std::string problem = latencyProblem(*target, *record.latencyMs); !problem.empty())
                    return usageError(problem, "record ");
        }
        // Set ahead of the tests below, which compare the list size with --hls-delete and the
        // wrap.
        if (listSizeOption->count() > 0) record.series.hls.listSize = listSize;
        if (wrapOption->count() > 0) record.series.wrap = wrap;
        // A URL is not a playlist even if its end looks like one, as the segments are files beside
        // the playlist.
        const bool playlist = HlsPlaylist::isPlaylist(record.output) && record.output.find("://") == std::string::npos;
        if ((listSizeOption->count() > 0 || deleteOption->count() > 0) && !playlist)
            return usageError("--hls-list-size and --hls-delete go with an HLS playlist: -o NAME.m3u8", "record ");
        if (dateTimeOption->count() > 0 && !playlist)
            return usageError("--hls-program-date-time goes with an HLS playlist: -o NAME.m3u8", "record ");
        // A list size of 0 keeps all segments, so none would leave the list and there would be
        // nothing to delete.
        if (deleteOption->count() > 0 && record.series.hls.listSize == 0)
            return usageError("--hls-delete removes the segments that leave a list of --hls-list-size N: give N",
                              "record ");
        if (wrapOption->count() > 0 && !playlist && !record.segmentSeconds)
            return usageError("--segment-wrap numbers segments: give --segment SECONDS or -o NAME.m3u8", "record ");
        // With a wrap of 5 the files are 0 to 4. A list of 5 names all of them, so the sixth
        // segment would overwrite number 0 while it is still listed; a wrap of 6 is enough. A list
        // size of 0 passes here and is dealt with further down.
        if (record.series.wrap && record.series.hls.listSize >= *record.series.wrap)
            return usageError("--segment-wrap " + std::to_string(*record.series.wrap) +
                                  " would reuse files the playlist still lists: give it more than --hls-list-size",
                              "record ");
        // A playlist is cut into segments even without --segment, so either one makes the
        // numbering options meaningful.
        const bool series = playlist || record.segmentSeconds;
        if ((segmentStartOption->count() > 0 || continueOption->count() > 0 || atClockOption->count() > 0) && !series)
            return usageError(
                "--segment-start, --continue and --segment-at-clock go with segments: give --segment SECONDS or -o "
                "NAME.m3u8",
                "record ");
        // Copied without asking count(), because the local starts at 0, the documented default.
        record.series.start = segmentStart;
        if (continueOption->count() > 0 && record.force)
            return usageError("--continue goes on with the files on disk and --force replaces them: give one of them",
                              "record ");
        if (continueOption->count() > 0 && wrapOption->count() > 0)
            return usageError("--continue and --segment-wrap: a series that wraps has no highest file to go on from",
                              "record ");
        // The numbers end one below the wrap: with --segment-wrap 5 the highest start is 4.
        if (record.series.wrap && segmentStart >= *record.series.wrap)
            return usageError("--segment-start " + std::to_string(segmentStart) + " is past --segment-wrap " +
                                  std::to_string(*record.series.wrap) + "'s numbers 0 to " +
                                  std::to_string(*record.series.wrap - 1),
                              "record ");
        // An empty text means no MAX was given, and `most` is left alone. Otherwise the validator
        // has already made it plain digits from 1 to 1000000000, so stoul cannot throw and the
        // value fits in 32 bits.
        if (reconnectOption->count() > 0) {
            record.reconnect.enabled = true;
            if (!reconnectMost.empty()) record.reconnect.most = static_cast<unsigned>(std::stoul(reconnectMost));
        } else if (reconnectDelayOption->count() > 0 || reconnectTimeoutOption->count() > 0) {
            return usageError("--reconnect-delay and --reconnect-timeout go with --reconnect", "record ");
        }
        if (reconnectTimeoutOption->count() > 0) record.reconnect.timeoutSeconds = reconnectTimeout;
        if (stallOption->count() > 0) record.stallSeconds = stallSeconds;
        // Both paths are empty when neither option is given, which must not count as the same
        // file.
        if (!record.statusPath.empty() && record.statusPath == record.logPath)
            return usageError("--status and --log name the same file; give each its own", "record ");
        // The case the earlier comparison lets through: a list size of 0 means all segments stay
        // listed, so any wrap would reuse a listed file.
        if (record.series.wrap && playlist && record.series.hls.listSize == 0)
            return usageError(
                "--segment-wrap reuses file numbers a playlist of all segments still lists: give "
                "--hls-list-size N below it",
                "record ");
    } else {
        // Only info is left: check and devices have returned, and a line without a command was
        // refused above.
        command.kind = Command::Kind::Info;
        if (const std::string problem = parseSelectors(infoDevices, command.info.devices); !problem.empty())
            return usageError(problem, "info ");
        // `all` is refused even though it is a single selector, as it may stand for more than one
        // device.
        if (command.info.devices.size() > 1 ||
            (command.info.devices.size() == 1 && command.info.devices[0].kind() == DeviceSelector::Kind::All))
            return usageError("info reports on one device: give --device once, not all", "info ");
    }
    return command;
}

}  // namespace tsrec
