#include "scenario.h"
#include "sliced_wait.h"

#include "digest.h"
#include "frame_rates.h"
#include "sample_source.h"
#include "stream_file.h"
#include "stream_format.h"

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

// A file= value, read and checked; a null stream plays the built-in sample.
struct StreamChoice {
    std::shared_ptr<const LoopedStream> stream;
    std::string path;
    std::optional<SampleFormat> format;
};

// The keys of one device selector (or, at index 0, the plain keys); each
// unset one leaves the device to the plain key, or to the default.
struct PlayDraft {
    std::optional<StreamChoice> file;
    std::optional<std::string> digest;  // per device only
    std::optional<double> remove, rearrive, stall, stallFor;
    std::optional<bool> stallEndedByStop;
    bool any() const { return file || digest || remove || rearrive || stall || stallFor || stallEndedByStop; }
};

// What the keys collect; put together into the scenario once all are read.
struct Draft {
    Scenario &s;
    std::vector<std::string> &problems;
    std::optional<int> deviceCount;
    std::vector<std::u16string> names;
    std::set<int> noName, noInput;
    std::optional<FourCC> videoMode;
    std::optional<Op> failOp;
    Fault fault;
    int removeDevice = 0;                                                   // of the plain remove=, from 0
    std::vector<PlayDraft> play = std::vector<PlayDraft>(kMaxDevices + 1);  // [0]: plain, [N]: KEY@N
};

// Sets `out` to the parsed value when there is one; false when malformed.
template <typename T, typename Out>
bool assign(const std::optional<T> &value, Out &out) {
    // A malformed value leaves `out` alone, so the default or an earlier good value stays.
    if (value) out = *value;
    return value.has_value();
}

// The value of a key that keeps an optional: a malformed value clears an
// earlier one.
template <typename T>
bool keep(std::optional<T> value, std::optional<T> &out) {
    out = std::move(value);
    return out.has_value();
}

StreamChoice loadChoice(const std::string &path, const std::string &key, std::vector<std::string> &problems) {
    StreamChoice choice;
    try {
        choice.stream = std::make_shared<const LoopedStream>(loadStreamFile(path));
        choice.path = path;
    } catch (const std::exception &e) {
        problems.push_back("cannot play '" + path + "' (" + key + "): " + e.what() + "; the built-in sample is played");
        return choice;
    }
    std::string why;
    const std::vector<std::uint8_t> &bytes = choice.stream->sourceBytes();
    const double seconds = std::chrono::duration<double>(choice.stream->loopDuration()).count();
    choice.format = readStreamFormat(bytes.data(), bytes.size(), seconds, why);
    if (choice.format && !tsr::frameRateCode(choice.format->framesPerSecond)) {
        why = "its frame rate of " + std::to_string(choice.format->framesPerSecond) +
              " fps is none a device reports (24, 25, 30, 50, 60)";
        choice.format.reset();
    }
    if (!choice.format) {
        problems.push_back("'" + path + "' (" + key + "): its encoding mode cannot be told: " + why +
                           "; the device reports the built-in sample's");
    }
    return choice;
}

// One key's value: `slot` is 0 for the plain key, N for KEY@N; `key` is the
// key as written, for problem lines.
using Parse = bool (*)(const std::string &value, Draft &draft, int slot, const std::string &key);

// A time of one device's (or, plain, every device's).
template <std::optional<double> PlayDraft::*member>
bool deviceSeconds(const std::string &value, Draft &draft, int slot, const std::string & /*key*/) {
    return keep(parseSeconds(value), draft.play[static_cast<std::size_t>(slot)].*member);
}

struct Key {
    const char *name;
    const char *expected;  // the value's form, for the problem line
    bool perDevice;        // takes a device selector
    Parse parse;           // false: malformed, the default stays
};

// A key given twice takes the later value; for the keys that keep an
// optional, a malformed later value clears the earlier one.
const Key kKeys[] = {
    {"devices", "0..16", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         return keep(parseRange(v, 0, kMaxDevices), d.deviceCount);
     }},
    {"names", "comma-separated UTF-8 names", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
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
    {"noname", "device numbers from 1", false,
     [](const std::string &v, Draft &d, int, const std::string &) { return assign(parseDeviceList(v), d.noName); }},
    {"noinput", "device numbers from 1", false,
     [](const std::string &v, Draft &d, int, const std::string &) { return assign(parseDeviceList(v), d.noInput); }},
    {"videomode", "a FourCC", false,
     [](const std::string &v, Draft &d, int, const std::string &) { return keep(parseFourcc(v), d.videoMode); }},
    {"speed", "realtime or fast", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         if (v != "realtime" && v != "fast") return false;
         d.s.realTime = v == "realtime";
         return true;
     }},
    {"packets", "1..1000", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         return assign(parseRange(v, 1, kMaxPacketsPerNotification), d.s.packetsPerNotification);
     }},
    {"drop", "0 or 2..1000000", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         const auto n = parseRange(v, 0, 1000000);
         // With 1 every packet would be dropped, and LoopedSampleSource::next would never fill a
         // notification.
         if (!n || *n == 1) return false;
         d.s.dropEvery = *n;
         return true;
     }},
    {"corrupt", "0..1000000", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         return assign(parseRange(v, 0, 1000000), d.s.corruptEvery);
     }},
    {"fail", "an operation name", false,
     [](const std::string &v, Draft &d, int, const std::string &) { return keep(opFromName(v), d.failOp); }},
    {"failresult", "an HRESULT", false,
     [](const std::string &v, Draft &d, int, const std::string &) { return assign(parseHresult(v), d.fault.result); }},
    {"failproperty", "a FourCC", false,
     [](const std::string &v, Draft &d, int, const std::string &) { return assign(parseFourcc(v), d.fault.property); }},
    {"failcount", "-1 or a count", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         return assign(parseRange(v, -1, INT32_MAX), d.fault.count);
     }},
    {"failoutput", "0 or 1", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         if (v != "0" && v != "1") return false;
         d.fault.writeOutput = v == "1";
         return true;
     }},
    {"remove", "seconds", true, deviceSeconds<&PlayDraft::remove>},
    {"removedevice", "a device number from 1", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         const auto n = parseRange(v, 1, kMaxDevices);
         if (n) d.removeDevice = *n - 1;
         return static_cast<bool>(n);
     }},
    {"removeresult", "an HRESULT", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         return assign(parseHresult(v), d.s.removeResult);
     }},
    {"rearrive", "seconds", true, deviceSeconds<&PlayDraft::rearrive>},
    {"stall", "seconds", true, deviceSeconds<&PlayDraft::stall>},
    {"stallfor", "seconds", true, deviceSeconds<&PlayDraft::stallFor>},
    {"stallends", "time or stop", true,
     [](const std::string &v, Draft &d, int slot, const std::string &) {
         std::optional<bool> byStop;
         if (v == "time" || v == "stop") byStop = v == "stop";
         return keep(byStop, d.play[static_cast<std::size_t>(slot)].stallEndedByStop);
     }},
    {"modechange", "seconds", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         return keep(parseSeconds(v), d.s.modeChangeAfter);
     }},
    {"modecode", "a FourCC", false,
     [](const std::string &v, Draft &d, int, const std::string &) { return assign(parseFourcc(v), d.s.modeCode); }},
    {"modedevice", "a device number from 1", false,
     [](const std::string &v, Draft &d, int, const std::string &) {
         const auto n = parseRange(v, 1, kMaxDevices);
         if (n) d.s.modeDevice = *n - 1;
         return static_cast<bool>(n);
     }},
    {"digest", "a file path", true,
     [](const std::string &v, Draft &d, int slot, const std::string &) {
         if (v.empty()) return false;
         if (slot == 0) {
             d.s.digestPath = v;
         } else {
             d.play[static_cast<std::size_t>(slot)].digest = v;
         }
         return true;
     }},
    // Read and checked here, so a file that cannot be played is reported
    // with the other problems.
    {"file", "a transport-stream file", true,
     [](const std::string &v, Draft &d, int slot, const std::string &key) {
         if (v.empty()) return false;
         d.play[static_cast<std::size_t>(slot)].file = loadChoice(v, key, d.problems);
         return true;
     }},
};

const Key *findKey(const std::string &name) {
    for (const Key &key : kKeys) {
        if (name == key.name) return &key;
    }
    return nullptr;
}

// The drafts put together for each device: a selector's value, else the
// plain key's.
void finishPlay(Draft &draft, int count) {
    Scenario &s = draft.s;
    std::vector<std::string> &problems = draft.problems;
    const PlayDraft &plain = draft.play[0];
    for (int n = count + 1; n <= kMaxDevices; ++n) {
        if (draft.play[static_cast<std::size_t>(n)].any()) {
            problems.push_back("the keys for device " + std::to_string(n) + " (KEY@" + std::to_string(n) +
                               ") are ignored: there are " + std::to_string(count) + " devices");
        }
    }
    if (plain.remove && draft.removeDevice >= count) {
        problems.push_back("removedevice " + std::to_string(draft.removeDevice + 1) + " does not exist; no removal");
    }
    s.play.assign(static_cast<std::size_t>(count), DevicePlay{});
    bool anyRemoved = false;
    for (int i = 0; i < count; ++i) {
        const PlayDraft &own = draft.play[static_cast<std::size_t>(i) + 1];
        DevicePlay &play = s.play[static_cast<std::size_t>(i)];
        const auto pick = [&](const auto &member) { return own.*member ? own.*member : plain.*member; };
        if (const auto file = pick(&PlayDraft::file)) {
            play.stream = file->stream;
            play.streamPath = file->path;
            play.streamFormat = file->format;
        }
        play.digestPath = own.digest.value_or("");
        play.removeAfter = own.remove ? own.remove : i == draft.removeDevice ? plain.remove : std::nullopt;
        if (play.removeAfter) {
            anyRemoved = true;
            play.rearriveAfter = pick(&PlayDraft::rearrive);
        } else if (own.rearrive) {
            problems.push_back("rearrive@" + std::to_string(i + 1) + " without a removal of device " +
                               std::to_string(i + 1) + "; it is ignored");
        }
        play.stallAfter = pick(&PlayDraft::stall);
        play.stallFor = pick(&PlayDraft::stallFor).value_or(play.stallFor);
        play.stallEndedByStop = pick(&PlayDraft::stallEndedByStop).value_or(false);
    }
    if (plain.rearrive && !anyRemoved) problems.emplace_back("rearrive without a removal; it is ignored");
}

}  // namespace

ParsedScenario parseScenario(const std::string &text) {
    ParsedScenario parsed;
    std::vector<std::string> &problems = parsed.problems;
    Scenario &s = parsed.scenario;
    Draft draft{s, problems, {}, {}, {}, {}, {}, {}, {}};

    for (const std::string &item : split(text, ';')) {
        if (trim(item).empty()) continue;
        const auto equals = item.find('=');
        if (equals == std::string::npos) {
            problems.push_back("'" + trim(item) + "' is not key=value; ignored");
            continue;
        }
        const std::string key = trim(item.substr(0, equals));
        const std::string value = trim(item.substr(equals + 1));
        const auto at = key.find('@');
        const Key *entry = findKey(key.substr(0, at));
        if (entry == nullptr) {
            problems.push_back("unknown key '" + key + "' ignored");
            continue;
        }
        int slot = 0;
        if (at != std::string::npos) {
            const auto device = entry->perDevice ? parseRange(key.substr(at + 1), 1, kMaxDevices) : std::nullopt;
            if (!device) {
                problems.push_back(entry->perDevice
                                       ? "'" + key + "': a device selector is @1..@16; ignored"
                                       : "'" + key + "': " + entry->name + " takes no device selector; ignored");
                continue;
            }
            slot = *device;
        }
        if (!entry->parse(value, draft, slot, key)) {
            std::string problem = "bad value '" + value;
            problem += "' for '";
            problem += key;
            problem += "' (expected ";
            problem += entry->expected;
            problem += "); the default is used";
            problems.push_back(std::move(problem));
        }
    }
    const std::optional<int> &deviceCount = draft.deviceCount;
    const std::vector<std::u16string> &names = draft.names;

    const int count = deviceCount ? *deviceCount : std::max<int>(1, static_cast<int>(names.size()));
    if (static_cast<int>(names.size()) > count) {
        problems.push_back(std::to_string(names.size()) + " names for " + std::to_string(count) +
                           " devices; the extra names are ignored");
    }
    finishPlay(draft, count);
    s.devices.assign(static_cast<std::size_t>(count), DeviceConfig{});
    for (int i = 0; i < count; ++i) {
        DeviceConfig &device = s.devices[static_cast<std::size_t>(i)];
        device.name = i < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(i)] : defaultName(i);
        device.hasName = draft.noName.count(i) == 0;
        device.streamingInput = draft.noInput.count(i) == 0;
        if (draft.videoMode) device.videoInputMode = *draft.videoMode;
        const DevicePlay &play = s.play[static_cast<std::size_t>(i)];
        if (play.streamFormat) device.mode = modeConfig(*play.streamFormat);
    }
    if (draft.failOp) s.fault = std::make_pair(*draft.failOp, draft.fault);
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

Simulator &registeredIf(Simulator &encoder, bool registerClass) {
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

ScenarioRun::ScenarioRun(Simulator &encoder, Scenario scenario) : encoder_(encoder), scenario_(std::move(scenario)) {
    if (scenario_.fault) encoder_.fail(scenario_.fault->first, scenario_.fault->second);
    auto digests = std::make_shared<DigestSet>();
    if (!scenario_.digestPath.empty()) digests->add(std::make_shared<DigestWriter>(scenario_.digestPath));
    bool timed = scenario_.modeChangeAfter.has_value();
    for (std::size_t i = 0; i < scenario_.devices.size(); ++i) {
        const DevicePlay &play = scenario_.play.at(i);
        if (!play.digestPath.empty())
            digests->add(std::make_shared<DigestWriter>(play.digestPath, static_cast<int>(i)));
        timed = timed || play.removeAfter || play.stallAfter;
    }
    if (!digests->empty()) encoder_.setObserver(std::move(digests));
    for (std::size_t i = 0; i < scenario_.devices.size(); ++i) {
        const int device = encoder_.addDevice(scenario_.devices[i]);
        const DevicePlay &play = scenario_.play[i];
        auto source = play.stream ? std::make_shared<LoopedSampleSource>(*play.stream, scenario_.packetsPerNotification,
                                                                         scenario_.dropEvery, scenario_.corruptEvery)
                                  : std::make_shared<LoopedSampleSource>(scenario_.packetsPerNotification,
                                                                         scenario_.dropEvery, scenario_.corruptEvery);
        encoder_.setPacketSource(device, std::move(source), scenario_.realTime);
    }
    if (timed) events_ = std::thread([this] { runEvents(); });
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
    const Clock::time_point start = Clock::now();
    struct Event {
        double at;
        std::function<void()> run;
    };
    std::vector<Event> events;
    for (std::size_t i = 0; i < scenario_.play.size(); ++i) {
        const DevicePlay &play = scenario_.play[i];
        const int device = static_cast<int>(i);
        if (play.removeAfter) {
            events.push_back(
                {*play.removeAfter, [this, device] { encoder_.removeDevice(device, scenario_.removeResult); }});
            if (play.rearriveAfter) {
                events.push_back(
                    {*play.removeAfter + *play.rearriveAfter, [this, device] { encoder_.replugDevice(device); }});
            }
        }
        if (play.stallAfter) {
            events.push_back({*play.stallAfter, [this, device, &play] {
                                  encoder_.stallDevice(device, play.stallFor, play.stallEndedByStop);
                              }});
        }
    }
    if (scenario_.modeChangeAfter) {
        events.push_back(
            {*scenario_.modeChangeAfter, [this] { encoder_.changeMode(scenario_.modeDevice, scenario_.modeCode); }});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });
    for (const Event &event : events) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(event.at));
        std::unique_lock<std::mutex> lock(mutex_);
        if (tsr::waitSlicedUntil(cancel_, lock, due, [this] { return cancelled_; })) return;
        lock.unlock();
        event.run();
    }
}

}  // namespace sim
