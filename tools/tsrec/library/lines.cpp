/*
 * Turns the lines and result codes that the encoder library leaves behind into user-facing
 * sentences and into flags that say which settings can be believed. The texts searched for come
 * from the tsr::lines catalogue, so recognition depends on each line matching its catalogue entry.
 * startFailure looks for the stage that failed and passes a failed creation's code on to
 * createFailure, which combines it with the server's registration. The two settingsRead overloads
 * fill the same structure, one from printed lines and one from a result code, and refusal sorts
 * the lines of a rejected write. Nothing is kept between calls.
 */
#include "library/lines.h"

#include "console/format.h"
#include "console_lines.h"

#include <cstdint>
#include <cstdlib>

namespace tsrec {

namespace {

namespace catalogue = tsr::lines;

// Taken by position from the catalogue's table, so reordering its rows would silently change which
// code is meant here and in the switch of createFailure.
constexpr std::int32_t kClassNotRegistered = catalogue::kCreateFailureCodes[1].code;  // REGDB_E_CLASSNOTREG
constexpr std::int32_t kNoInterface = catalogue::kCreateFailureCodes[3].code;         // E_NOINTERFACE
// A Win32 error becomes an HRESULT by adding it to 0x80070000, which is -2147024896 as a signed
// number: error 126 gives -2147024770.
constexpr std::int32_t kModuleNotFound = -2147024770;  // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
constexpr std::int32_t kBadImage = -2147024703;        // HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)
constexpr std::int32_t kBadFormat = -2147024885;       // HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)

// What COM returns of a registered server it could not load.
bool notLoaded(std::int32_t created) {
    return created == kModuleNotFound || created == kBadImage || created == kBadFormat;
}

bool startsWith(const std::string &text, const std::string &prefix) {
    // compare() clamps the length to the text's end, so a text shorter than the prefix is simply
    // unequal and needs no check of its own.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A whole line that is a signed decimal, as the library prints results.
std::optional<std::int32_t> number(const std::string &text) {
    // Without this, strtoll would read nothing, end would equal the text's end, and an empty line
    // would pass as 0.
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Rejects trailing characters ("12x" stops after two of three) and values beyond 32 bits;
    // strtoll saturates on overflow, so even a huge number lands outside the range.
    if (end != text.c_str() + text.size() || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The result after `prefix` on the first line that starts with it.
std::optional<std::int32_t> resultAfter(const std::vector<std::string> &lines, const std::string &prefix) {
    // The first matching line decides: if what follows its prefix is no number, the answer is
    // empty and later lines are not tried.
    for (const std::string &line : lines)
        if (startsWith(line, prefix)) return number(line.substr(prefix.size()));
    return std::nullopt;
}

bool has(const std::vector<std::string> &lines, const std::string &prefix) {
    for (const std::string &line : lines)
        if (startsWith(line, prefix)) return true;
    return false;
}

}  // namespace

std::string createFailure(std::int32_t created, const ServerRegistration &registration) {
    // The missing file is tested first because the same codes mean something else when the file is
    // there or no registration was found.
    if (registration.missing && (created == kClassNotRegistered || notLoaded(created))) {
        return "the encoder software is registered, but the server's file is missing: " + registration.file +
               "; reinstall the device's driver, or register simencoder.dll again with regsvr32 where it is now";
    }
    // Registered to a file that is there, yet COM found no class: Wine says
    // so of a server it could not load (a damaged file, a 32-bit DLL).
    if (!registration.file.empty() && !registration.missing && (created == kClassNotRegistered || notLoaded(created))) {
        return "the encoder software is registered but its DLL could not be loaded (HRESULT " + hresultText(created) +
               "): " + registration.file +
               " is damaged or not a 64-bit DLL; reinstall the device's driver, or register simencoder.dll again";
    }
    // For the class-not-registered and not-loaded codes, this point is reached only when no file
    // is known; the other codes come here whatever the registration says.
    switch (created) {
        case kClassNotRegistered:
            return "the encoder software is not installed (class not registered); install the device's driver, "
                   "or register simencoder.dll with regsvr32";
        case kNoInterface:
            return "the installed encoder software is not the version tsrec needs (no such interface); "
                   "reinstall the device's driver";
        case kModuleNotFound:
        case kBadImage:
        case kBadFormat:
            return "the encoder software is registered but its DLL could not be loaded (HRESULT " +
                   hresultText(created) + "); reinstall the device's driver, or register simencoder.dll again";
        default:
            return "the encoder software could not be started (HRESULT " + hresultText(created) +
                   "); reinstall the device's driver, or register simencoder.dll again";
    }
}

std::string startFailure(const std::vector<std::string> &lines, const ServerRegistration &registration) {
    // The stages are tested in a fixed order and the first that matches gives the sentence. A line
    // whose number can't be read still counts, and only the HRESULT part is left out.
    if (has(lines, catalogue::kComFailed)) {
        const std::optional<std::int32_t> hr = resultAfter(lines, catalogue::kComFailed);
        return "COM could not be started" + (hr ? " (HRESULT " + hresultText(*hr) + ")" : std::string()) +
               "; restart tsrec, and if that does not help, Windows";
    }
    if (has(lines, catalogue::kMediaFoundationFailed)) {
        const std::optional<std::int32_t> hr = resultAfter(lines, catalogue::kMediaFoundationFailed);
        return "Media Foundation could not be started" + (hr ? " (HRESULT " + hresultText(*hr) + ")" : std::string()) +
               "; on Windows N or KN editions install the Media Feature Pack";
    }
    // The creation's result is the number alone before the table's first
    // line, "S_OK0" (a line of an SDK thread may stand between).
    const std::string tableStart =
        catalogue::kCreateFailureCodes[0].name + std::to_string(catalogue::kCreateFailureCodes[0].code);
    std::optional<std::int32_t> created;
    // Starts at 1 because the number must stand before the table. From the table's first line the
    // inner loop walks back to the nearest numeric line: with "-2147221164", "some text", "S_OK0"
    // it skips the text at index 1 and takes index 0.
    for (std::size_t i = 1; i < lines.size() && !created; ++i) {
        if (lines[i] != tableStart) continue;
        for (std::size_t j = i; j-- > 0 && !created;) created = number(lines[j]);
    }
    if (created) return createFailure(*created, registration);
    // Created, but it would not tell of devices: no device could be found.
    if (has(lines, catalogue::kInstallNotificationsFailed)) {
        const std::optional<std::int32_t> hr = resultAfter(lines, catalogue::kInstallNotificationsFailed);
        return "the encoder software started but would not report devices" +
               (hr ? " (HRESULT " + hresultText(*hr) + ")" : std::string()) +
               "; reconnect the device and try again, and if that does not help, reinstall the device's driver";
    }
    return "the encoder SDK could not be started; is the device driver, or simencoder.dll, registered?";
}

bool SettingsRead::read(Field field) const {
    // Without a mode nothing was read, B-frames included, so unread() then returns all five
    // fields.
    if (!mode) return false;
    switch (field) {
        case Field::VideoBitrate: return videoBitrate;
        case Field::FrameRate: return frameRate;
        case Field::Cabac: return cabac;
        case Field::AudioBitrate: return audioBitrate;
        case Field::BFrames: return true;
    }
    return false;
}

std::vector<Field> SettingsRead::unread() const {
    std::vector<Field> fields;
    for (Field field : {Field::VideoBitrate, Field::FrameRate, Field::BFrames, Field::Cabac, Field::AudioBitrate})
        if (!read(field)) fields.push_back(field);
    return fields;
}

SettingsRead settingsRead(const std::vector<std::string> &lines, const EncodingSetting &record) {
    SettingsRead outcome;
    // "fps: " follows every read of a mode that was there, failed or not.
    outcome.mode = has(lines, catalogue::kFrameRateCode);
    outcome.frameRate = outcome.mode && !has(lines, catalogue::kReadFrameRateFailed);
    outcome.cabac = outcome.mode && !has(lines, catalogue::kReadCabacFailed);
    outcome.videoBitrate = outcome.mode && !has(lines, catalogue::kReadBitrateFailed);
    // No line reports a failed audio read, so the record's value has to tell.
    outcome.audioBitrate = outcome.mode && record.audioBitrate != 0;
    return outcome;
}

SettingsRead settingsRead(std::int32_t result, const EncodingSetting &record) {
    SettingsRead outcome;
    const bool zeroed = record.framerateCode == 0 && record.videoBitrate == 0 && record.bFrames == 0 &&
                        record.audioBitrate == 0 && record.cabac == 0;
    // A failure with an all-zero record means there was no mode; a success counts as a mode even
    // if every value is 0.
    outcome.mode = result >= 0 || !zeroed;
    const bool failed = result < 0;
    // After a success, zeros are believed. After a failure, a record with framerateCode 0,
    // videoBitrate 6000 and cabac 0 gives frame rate unread, but video bitrate and CABAC read.
    outcome.frameRate = outcome.mode && (!failed || record.framerateCode != 0);
    outcome.videoBitrate = outcome.mode && (!failed || record.videoBitrate != 0);
    outcome.cabac = outcome.mode && (!failed || record.cabac == 0);
    outcome.audioBitrate = outcome.mode && record.audioBitrate != 0;
    return outcome;
}

Refusal refusal(const std::vector<std::string> &lines) {
    Refusal result;
    // The library stops at the first refusal and prints only that one; the
    // last matching line is it, should earlier calls' lines be mixed in.
    for (const std::string &line : lines) {
        // Some texts must match the whole line, others only its start because more follows; for
        // B-frames that rest must be exactly 1 or 0. Each match overwrites the one before, which
        // makes the last one win.
        if (line == catalogue::kSetBitrateFailed) {
            result = {Refusal::Kind::Value, Field::VideoBitrate};
        } else if (startsWith(line, catalogue::kSetFrameRateFailed)) {
            result = {Refusal::Kind::Value, Field::FrameRate};
        } else if (line == std::string(catalogue::kSetBFramesFailed) + "1" ||
                   line == std::string(catalogue::kSetBFramesFailed) + "0") {
            result = {Refusal::Kind::Value, Field::BFrames};
        } else if (startsWith(line, catalogue::kSetCabacFailed)) {
            result = {Refusal::Kind::Value, Field::Cabac};
        } else if (startsWith(line, catalogue::kSetAudioBitrateFailed)) {
            result = {Refusal::Kind::Value, Field::AudioBitrate};
        } else if (line == catalogue::kNoMutableCopy) {
            // The field is only a filler here and for Apply, since neither concerns a single
            // setting.
            result = {Refusal::Kind::NoCopy, Field::VideoBitrate};
        } else if (line == catalogue::kApplyFailed) {
            result = {Refusal::Kind::Apply, Field::VideoBitrate};
        }
    }
    // Still Kind::Unknown if no line matched, as with an empty list.
    return result;
}

}  // namespace tsrec
