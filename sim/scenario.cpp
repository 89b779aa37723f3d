/*
 * Turns a text of key=value items into a scenario and runs it on an Encoder. parseScenario looks
 * up each key in kKeys, whose parse functions write to the Scenario directly or to a Draft, and
 * builds the device list once every item is read. Malformed input doesn't stop it but adds a line
 * to the problems. ScenarioRun then sets the fault, the digest observer and the devices with their
 * packet sources, and runs the timed removal and mode change on a thread that its destructor
 * cancels and joins.
 */
#include "scenario.h"
#include "sliced_wait.h"

#include "digest.h"
#include "frame_rates.h"
#include "sample_source.h"
#include "sim/stream/stream_format.h"
#include "stream_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace sim {

namespace {

// Also the highest device number the keys accept. A number within this limit can still exceed the
// actual device count, which parseScenario checks at the end.
constexpr int kMaxDevices = 16;
constexpr int kMaxPacketsPerNotification = 1000;
// One day. The limit also keeps the conversion to clock ticks in runEvents far from overflow: in
// nanoseconds it is 8.64e13.
constexpr double kMaxDelaySeconds = 86400;

std::string trim(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Keeps empty parts, so n separators give n + 1 parts: "A,,B" gives three, and an empty text gives
// one empty part. Callers decide what an empty part means: parseScenario skips it, parseDeviceList
// refuses it.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Reads signed decimal or 0x hex and requires the whole text to be a number, so "12a" gives
// nullopt. A leading 0 doesn't mean octal, as the base is given explicitly.
std::optional<std::int64_t> parseInteger(const std::string &text) {
    if (text.empty()) return std::nullopt;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *begin = text.c_str();
    char *end = nullptr;
    // The strto functions set errno on overflow but don't clear it on success, so an old error
    // would otherwise refuse a good value.
    errno = 0;
    const long long value =
        hex ? static_cast<long long>(std::strtoull(begin + 2, &end, 16)) : std::strtoll(begin, &end, 10);
    // Hex without digits, as in "0xg", leaves `end` at the third character, which the terminator
    // test catches. The '-' test is needed because strtoull accepts a sign and would wrap "0x-1"
    // around.
    if (errno != 0 || end == begin || *end != '\0' || (hex && text[2] == '-')) return std::nullopt;
    return value;
}

// Both ends are allowed. The comparison is made in 64 bits before narrowing, so 4294967297 is
// refused and doesn't become 1.
std::optional<int> parseRange(const std::string &text, int low, int high) {
    const auto value = parseInteger(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return static_cast<int>(*value);
}

// Accepts both the signed and the unsigned form of the same 32 bits: -2147467259 and 0x80004005
// both give E_FAIL.
std::optional<HRESULT> parseHresult(const std::string &text) {
    const auto value = parseInteger(text);
    if (!value || *value < INT32_MIN || *value > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<HRESULT>(static_cast<std::uint32_t>(*value));
}

// Four characters are taken as text before a number is tried, so "1234" is 0x31323334 and "0x12"
// is also text. A number therefore needs some other length, such as "0x00000012".
std::optional<FourCC> parseFourcc(const std::string &text) {
    if (text.size() == 4) {
        FourCC code = 0;
        for (const char c : text) code = code << 8 | static_cast<unsigned char>(c);
        return code;
    }
    const auto value = parseInteger(text);
    if (!value || *value < 0 || *value > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<FourCC>(*value);
}

// The empty text is refused first because strtod would report 0 for it with `end` already at the
// terminator. "nan" and "inf" do parse, so isfinite has to turn them away.
std::optional<double> parseSeconds(const std::string &text) {
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0 || value > kMaxDelaySeconds)
        return std::nullopt;
    return value;
}

// Converts to numbers from 0 and merges duplicates: "1,3,3" gives {0, 2}. One bad part refuses the
// whole list.
std::optional<std::set<int>> parseDeviceList(const std::string &text) {
    std::set<int> devices;
    for (const std::string &part : split(text, ',')) {
        const auto number = parseRange(trim(part), 1, kMaxDevices);
        if (!number) return std::nullopt;
        devices.insert(*number - 1);
    }
    return devices;
}

std::optional<std::string> percentDecode(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the '%': "%41" passes with i = 0 and size 3, while "%4" has
        // size 2 and is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const std::string hex = text.substr(i + 1, 2);
        // strtol alone would accept a sign or a space, as in "%+5", so both characters are checked
        // first. The casts are needed because isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(hex[0])) || !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
            return std::nullopt;
        }
        out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
        i += 2;
    }
    return out;
}

// Strict UTF-8 to UTF-16: overlong forms, surrogates and values past
// U+10FFFF are refused.
std::optional<std::u16string> utf8ToUtf16(const std::string &text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // A sequence cut off by the end of the text is refused here, which keeps the reads below
        // in bounds.
        if (i + static_cast<std::size_t>(extra) >= text.size()) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = c << 6 | (next & 0x3F);
        }
        // Indexed by the number of continuation bytes, and holds the smallest value that needs
        // that many. The bytes C0 80 decode to 0 with one continuation byte; 0 is below 0x80, so
        // the form is overlong.
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        if (c >= 0x10000) {
            // Makes a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper bits give 0x3D and
            // its lower ten 0x200, so the pair is D83D DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::u16string defaultName(int device) {
    std::u16string name = u"Simulated Encoder";
    if (device > 0) {
        name += u' ';
        for (const char c : std::to_string(device + 1)) name += static_cast<char16_t>(c);
    }
    return name;
}

// What the keys collect; put together into the scenario once all are read.
struct Draft {
    // Both refer into the ParsedScenario that parseScenario is filling, so a Draft must not
    // outlive it.
    Scenario &s;
    std::vector<std::string> &problems;
    std::optional<int> deviceCount;
    std::vector<std::u16string> names;
    std::set<int> noName, noInput;
    std::optional<FourCC> videoMode;
    // Kept apart from `fault` so that the keys for a failure's details may come before or after
    // the one that names the operation. Without an operation the details have no effect.
    std::optional<Op> failOp;
    Fault fault;
};

// Sets `out` to the parsed value when there is one; false when malformed.
template <typename T, typename Out>
bool assign(const std::optional<T> &value, Out &out) {
    // A malformed value leaves `out` alone, so the default or an earlier good value stays.
    if (value) out = *value;
    return value.has_value();
}

// The parse functions are lambdas without captures, which is what lets them convert to plain
// function pointers. Whatever they need to reach has to be in the Draft.
struct Key {
    const char *name;
    const char *expected;                                   // the value's form, for the problem line
    bool (*parse)(const std::string &value, Draft &draft);  // false: malformed, the default stays
};

// A key given twice takes the later value; for the keys that keep an
// optional, a malformed later value clears the earlier one.
const Key kKeys[] = {
    {"devices", "0..16",
     [](const std::string &v, Draft &d) { return static_cast<bool>(d.deviceCount = parseRange(v, 0, kMaxDevices)); }},
    {"names", "comma-separated UTF-8 names",
     [](const std::string &v, Draft &d) {
         // Collected locally, so one bad name leaves d.names as it was.
         std::vector<std::u16string> decoded;
         // Splitting comes before decoding, so an escaped comma, %2C, stays inside its name. An
         // empty part is a valid empty name and still counts as a device.
         for (const std::string &part : split(v, ',')) {
             const auto bytes = percentDecode(trim(part));
             const auto name = bytes ? utf8ToUtf16(*bytes) : std::nullopt;
             if (!name) return false;
             decoded.push_back(*name);
         }
         d.names = std::move(decoded);
         return true;
     }},
    {"noname", "device numbers from 1",
     [](const std::string &v, Draft &d) { return assign(parseDeviceList(v), d.noName); }},
    {"noinput", "device numbers from 1",
     [](const std::string &v, Draft &d) { return assign(parseDeviceList(v), d.noInput); }},
    {"videomode", "a FourCC",
     [](const std::string &v, Draft &d) { return static_cast<bool>(d.videoMode = parseFourcc(v)); }},
    {"speed", "realtime or fast",
     [](const std::string &v, Draft &d) {
         if (v != "realtime" && v != "fast") return false;
         d.s.realTime = v == "realtime";
         return true;
     }},
    {"packets", "1..1000",
     [](const std::string &v, Draft &d) {
         return assign(parseRange(v, 1, kMaxPacketsPerNotification), d.s.packetsPerNotification);
     }},
    {"drop", "0 or 2..1000000",
     [](const std::string &v, Draft &d) {
         const auto n = parseRange(v, 0, 1000000);
         // With 1 every packet would be dropped, and LoopedSampleSource::next would never fill a
         // notification.
         if (!n || *n == 1) return false;
         d.s.dropEvery = *n;
         return true;
     }},
    {"corrupt", "0..1000000",
     [](const std::string &v, Draft &d) { return assign(parseRange(v, 0, 1000000), d.s.corruptEvery); }},
    {"fail", "an operation name",
     [](const std::string &v, Draft &d) { return static_cast<bool>(d.failOp = opFromName(v)); }},
    {"failresult", "an HRESULT",
     [](const std::string &v, Draft &d) { return assign(parseHresult(v), d.fault.result); }},
    {"failproperty", "a FourCC",
     [](const std::string &v, Draft &d) { return assign(parseFourcc(v), d.fault.property); }},
    {"failcount", "-1 or a count",
     [](const std::string &v, Draft &d) { return assign(parseRange(v, -1, INT32_MAX), d.fault.count); }},
    {"failoutput", "0 or 1",
     [](const std::string &v, Draft &d) {
         if (v != "0" && v != "1") return false;
         d.fault.writeOutput = v == "1";
         return true;
     }},
    {"remove", "seconds",
     [](const std::string &v, Draft &d) { return static_cast<bool>(d.s.removeAfter = parseSeconds(v)); }},
    {"removedevice", "a device number from 1",
     [](const std::string &v, Draft &d) {
         // Only the general limit is checked here, because the key that sets the device count may
         // come later in the text.
         const auto n = parseRange(v, 1, kMaxDevices);
         if (n) d.s.removeDevice = *n - 1;
         return static_cast<bool>(n);
     }},
    {"removeresult", "an HRESULT",
     [](const std::string &v, Draft &d) { return assign(parseHresult(v), d.s.removeResult); }},
    {"modechange", "seconds",
     [](const std::string &v, Draft &d) { return static_cast<bool>(d.s.modeChangeAfter = parseSeconds(v)); }},
    {"modecode", "a FourCC", [](const std::string &v, Draft &d) { return assign(parseFourcc(v), d.s.modeCode); }},
    {"modedevice", "a device number from 1",
     [](const std::string &v, Draft &d) {
         const auto n = parseRange(v, 1, kMaxDevices);
         if (n) d.s.modeDevice = *n - 1;
         return static_cast<bool>(n);
     }},
    {"digest", "a file path",
     [](const std::string &v, Draft &d) {
         d.s.digestPath = v;
         return !v.empty();
     }},
    // Read and checked here, so a file that cannot be played is reported
    // with the other problems.
    {"file", "a transport-stream file",
     [](const std::string &v, Draft &d) {
         if (v.empty()) return false;
         try {
             d.s.stream = std::make_shared<const LoopedStream>(loadStreamFile(v));
             d.s.streamPath = v;
         } catch (const std::exception &e) {
             // Returns true although the file failed: this line already gives the cause, and false
             // would add the general "bad value" line.
             d.problems.push_back("cannot play '" + v + "' (file): " + e.what() + "; the built-in sample is played");
             return true;
         }
         std::string why;
         const std::vector<std::uint8_t> &bytes = d.s.stream->sourceBytes();
         const double seconds = std::chrono::duration<double>(d.s.stream->loopDuration()).count();
         // A format that can't be read doesn't stop the file from being played; it only affects
         // the mode the devices report.
         d.s.streamFormat = readStreamFormat(bytes.data(), bytes.size(), seconds, why);
         // A readable format with an unsupported frame rate is discarded too, so that the block
         // below reports it through the same `why`.
         if (d.s.streamFormat && !tsr::frameRateCode(d.s.streamFormat->framesPerSecond)) {
             why = "its frame rate of " + std::to_string(d.s.streamFormat->framesPerSecond) +
                   " fps is none a device reports (24, 25, 30, 50, 60)";
             d.s.streamFormat.reset();
         }
         if (!d.s.streamFormat) {
             d.problems.push_back("'" + v + "' (file): its encoding mode cannot be told: " + why +
                                  "; the device reports the built-in sample's");
         }
         return true;
     }},
};

const Key *findKey(const std::string &name) {
    for (const Key &key : kKeys) {
        if (name == key.name) return &key;
    }
    return nullptr;
}

}  // namespace

// Keys may come in any order, so whatever depends on several of them (device count, names, the
// fault, the event targets) is settled only after the loop.
ParsedScenario parseScenario(const std::string &text) {
    ParsedScenario parsed;
    std::vector<std::string> &problems = parsed.problems;
    Scenario &s = parsed.scenario;
    Draft draft{s, problems, {}, {}, {}, {}, {}, {}, {}};

    for (const std::string &item : split(text, ';')) {
        if (trim(item).empty()) continue;
        // Splits at the first '=', so a value may contain more of them: "file=a=b.ts" names
        // a=b.ts. A ';' always ends the item, and only device names have an escape for it.
        const auto equals = item.find('=');
        if (equals == std::string::npos) {
            problems.push_back("'" + trim(item) + "' is not key=value; ignored");
            continue;
        }
        const std::string key = trim(item.substr(0, equals));
        const std::string value = trim(item.substr(equals + 1));
        const Key *entry = findKey(key);
        if (entry == nullptr) {
            problems.push_back("unknown key '" + key + "' ignored");
            continue;
        }
        if (!entry->parse(value, draft)) {
            std::string problem = "bad value '" + value + "' for '";
            problem += key;
            problem += "' (expected ";
            problem += entry->expected;
            problem += "); the default is used";
            problems.push_back(std::move(problem));
        }
    }
    const std::optional<int> &deviceCount = draft.deviceCount;
    const std::vector<std::u16string> &names = draft.names;

    // An explicit count wins over the names, even 0. Without one, "names=A,B" makes two devices,
    // and no names at all still make one.
    const int count = deviceCount ? *deviceCount : std::max<int>(1, static_cast<int>(names.size()));
    if (static_cast<int>(names.size()) > count) {
        problems.push_back(std::to_string(names.size()) + " names for " + std::to_string(count) +
                           " devices; the extra names are ignored");
    }
    s.devices.assign(static_cast<std::size_t>(count), DeviceConfig{});
    for (int i = 0; i < count; ++i) {
        DeviceConfig &device = s.devices[static_cast<std::size_t>(i)];
        // Devices past the given names get default ones by position: "devices=3;names=A" gives
        // "A", "Simulated Encoder 2" and "Simulated Encoder 3".
        device.name = i < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(i)] : defaultName(i);
        device.hasName = draft.noName.count(i) == 0;
        device.streamingInput = draft.noInput.count(i) == 0;
        if (draft.videoMode) device.videoInputMode = *draft.videoMode;
        if (s.streamFormat) device.mode = modeConfig(*s.streamFormat);
    }
    if (draft.failOp) s.fault = std::make_pair(*draft.failOp, draft.fault);
    // removeDevice counts from 0, so it must be below `count`; the message adds 1 to show the
    // number as the user writes it. With no devices even the default target fails this test.
    if (s.removeAfter && s.removeDevice >= count) {
        problems.push_back("removedevice " + std::to_string(s.removeDevice + 1) + " does not exist; no removal");
        s.removeAfter.reset();
    }
    if (s.modeChangeAfter && s.modeDevice >= count) {
        problems.push_back("modedevice " + std::to_string(s.modeDevice + 1) + " does not exist; no mode change");
        s.modeChangeAfter.reset();
    }
    return parsed;
}

namespace {

Options quietOptions() {
    Options options;
    options.logCalls = false;
    return options;
}

// Returns the encoder so that registration can happen inside the initializer of run_, before the
// ScenarioRun constructor adds devices.
Encoder &registeredIf(Encoder &encoder, bool registerClass) {
    if (registerClass) encoder.registerClass();
    return encoder;
}

Scenario reported(const std::string &text, const char *who) {
    ParsedScenario parsed = parseScenario(text);
    for (const std::string &problem : parsed.problems) {
        std::fprintf(stderr, "%s: SIMENCODER_SCENARIO: %s\n", who, problem.c_str());
    }
    std::fflush(stderr);
    // The move is explicit because returning a member of a local object would copy it.
    return std::move(parsed.scenario);
}

}  // namespace

// encoder_ is declared first and so is complete when run_ is built on it. The order in which
// registeredIf and reported run is not fixed, but both finish before the ScenarioRun constructor
// starts.
ScenarioSimulator::ScenarioSimulator(const std::string &text, const char *who, bool registerClass)
    : encoder_(quietOptions()), run_(registeredIf(encoder_, registerClass), reported(text, who)) {}

ScenarioRun::ScenarioRun(Encoder &encoder, Scenario scenario) : encoder_(encoder), scenario_(std::move(scenario)) {
    // Set before any device is added, so the fault is in place from the first device on.
    if (scenario_.fault) encoder_.fail(scenario_.fault->first, scenario_.fault->second);
    if (!scenario_.digestPath.empty()) {
        auto digest = std::make_shared<DigestWriter>(scenario_.digestPath);
        digest->write();  // a host that never captures still finds "bytes=0"
        encoder_.setObserver(std::move(digest));
    }
    for (const DeviceConfig &config : scenario_.devices) {
        // Each device gets its own source, with its own copy of the stream, so position and drop
        // count advance separately per device. runEvents uses the scenario's device numbers, not
        // the ones returned here, so the two must agree.
        const int device = encoder_.addDevice(config);
        auto source = scenario_.stream
                          ? std::make_shared<LoopedSampleSource>(*scenario_.stream, scenario_.packetsPerNotification,
                                                                 scenario_.dropEvery, scenario_.corruptEvery)
                          : std::make_shared<LoopedSampleSource>(scenario_.packetsPerNotification, scenario_.dropEvery,
                                                                 scenario_.corruptEvery);
        encoder_.setPacketSource(device, std::move(source), scenario_.realTime);
    }
    // Started last, as the events act on devices that must exist by then. Without a timed event
    // there is no thread.
    if (scenario_.removeAfter || scenario_.modeChangeAfter) events_ = std::thread([this] { runEvents(); });
}

ScenarioRun::~ScenarioRun() {
    {
        // Setting the flag under the mutex keeps the thread from missing it between testing the
        // flag and starting to wait.
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    cancel_.notify_all();
    // An event already running is waited for, so the thread never uses members after they are
    // destroyed.
    if (events_.joinable()) events_.join();
}

void ScenarioRun::runEvents() {
    using Clock = std::chrono::steady_clock;
    // Both delays count from this one moment, not from each other: with "remove=5;modechange=2"
    // the mode changes after 2 seconds and the device goes after 5.
    const Clock::time_point start = Clock::now();
    struct Event {
        double at;
        std::function<void()> run;
    };
    std::vector<Event> events;
    if (scenario_.removeAfter) {
        events.push_back({*scenario_.removeAfter,
                          [this] { encoder_.removeDevice(scenario_.removeDevice, scenario_.removeResult); }});
    }
    if (scenario_.modeChangeAfter) {
        events.push_back(
            {*scenario_.modeChangeAfter, [this] { encoder_.changeMode(scenario_.modeDevice, scenario_.modeCode); }});
    }
    // Events due at the same time keep the order in which they were added, so removal comes before
    // the mode change.
    std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });
    for (const Event &event : events) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(event.at));
        std::unique_lock<std::mutex> lock(mutex_);
        // True means the run was cancelled, and the remaining events are dropped; false means the
        // event is due.
        if (tsr::waitSlicedUntil(cancel_, lock, due, [this] { return cancelled_; })) return;
        // The event runs without the lock, so the destructor can set cancelled_ meanwhile and the
        // encoder is not called with this mutex held.
        lock.unlock();
        event.run();
    }
}

}  // namespace sim
