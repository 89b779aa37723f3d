/*
 * Turns a request for encoder settings into a settings record and puts such records into words. A
 * request is laid over the current record, the two records can then be compared field by field,
 * and each differing field can be named, checked against the request or written as a command-line
 * option. The functions keep no state and work only on their arguments, so the caller decides the
 * order. Frame rates are held as codes and pass through the tsr lookups in both directions.
 */
#include "settings.h"

#include "frame_rates.h"

#include <cstdio>
#include <sstream>

namespace tsrec {

namespace {

const char *onOff(std::uint8_t flag) { return flag != 0 ? "on" : "off"; }

// A code the lookup doesn't know is still shown, as eight hex digits, so 0x1F gives "unknown (code
// 0x0000001F)". The cast is there because %X takes an unsigned value.
std::string frameRateText(std::int32_t code) {
    if (std::optional<int> fps = tsr::framesPerSecond(code)) return std::to_string(*fps) + " fps";
    char text[48];
    std::snprintf(text, sizeof text, "unknown (code 0x%08X)", static_cast<unsigned>(code));
    return text;
}

std::string bitrateText(std::int64_t bitrate) {
    std::ostringstream text;
    text << bitrate << " bit/s";
    // The rounded form is added only for whole thousands: 5000000 gives "5000000 bit/s (5
    // Mbit/s)", 128000 gives "(128 kbit/s)", and 1234567 stays a bare number.
    if (bitrate >= 1000000 && bitrate % 1000 == 0) {
        text << " (" << static_cast<double>(bitrate) / 1e6 << " Mbit/s)";
    } else if (bitrate >= 1000 && bitrate % 1000 == 0) {
        text << " (" << bitrate / 1000 << " kbit/s)";
    }
    return text.str();
}

}  // namespace

// Fields the request leaves empty keep their current value, so the result is a complete record.
EncodingSetting applyRequest(const EncodingSetting &current, const SettingsRequest &request) {
    EncodingSetting record = current;
    if (request.videoBitrate) record.videoBitrate = *request.videoBitrate;
    if (request.fps) {
        // A rate without a code leaves the current code in place, and changedFields() then sees no
        // difference.
        if (std::optional<std::int32_t> code = tsr::frameRateCode(*request.fps)) record.framerateCode = *code;
    }
    // An empty optional means not asked for, which differs from asked to be off.
    if (request.bFrames) record.bFrames = *request.bFrames ? 1 : 0;
    if (request.cabac) record.cabac = *request.cabac ? 1 : 0;
    if (request.audioBitrate) record.audioBitrate = *request.audioBitrate;
    return record;
}

std::vector<Field> changedFields(const EncodingSetting &from, const EncodingSetting &to) {
    std::vector<Field> fields;
    if (from.videoBitrate != to.videoBitrate) fields.push_back(Field::VideoBitrate);
    if (from.framerateCode != to.framerateCode) fields.push_back(Field::FrameRate);
    // Flags are compared as on or off, since any nonzero byte counts as on: 1 against 2 is no
    // change.
    if ((from.bFrames != 0) != (to.bFrames != 0)) fields.push_back(Field::BFrames);
    if ((from.cabac != 0) != (to.cabac != 0)) fields.push_back(Field::Cabac);
    if (from.audioBitrate != to.audioBitrate) fields.push_back(Field::AudioBitrate);
    return fields;
}

bool requests(const SettingsRequest &request, Field field) {
    switch (field) {
        case Field::VideoBitrate: return request.videoBitrate.has_value();
        case Field::FrameRate: return request.fps.has_value();
        case Field::BFrames: return request.bFrames.has_value();
        case Field::Cabac: return request.cabac.has_value();
        case Field::AudioBitrate: return request.audioBitrate.has_value();
    }
    return false;
}

std::string fieldName(Field field) {
    switch (field) {
        case Field::VideoBitrate: return "video bitrate";
        case Field::FrameRate: return "frame rate";
        case Field::BFrames: return "B-frames";
        case Field::Cabac: return "entropy coding";
        case Field::AudioBitrate: return "audio bitrate";
    }
    return {};
}
std::string describeField(Field field, const EncodingSetting &record) {
    switch (field) {
        case Field::VideoBitrate: return "--bitrate " + std::to_string(record.videoBitrate);
        case Field::FrameRate: {
            std::optional<int> fps = tsr::framesPerSecond(record.framerateCode);
            // Without a known rate, the option is followed by the "unknown (code ...)" text.
            return "--fps " + (fps ? std::to_string(*fps) : frameRateText(record.framerateCode));
        }
        case Field::BFrames: return std::string("--bframes ") + onOff(record.bFrames);
        case Field::Cabac: return std::string("--cabac ") + onOff(record.cabac);
        case Field::AudioBitrate: return "--audio-bitrate " + std::to_string(record.audioBitrate);
    }
    return {};
}

std::string formatSettings(const EncodingSetting &record, const std::vector<Field> &unread) {
    // A field listed in `unread` has its value replaced, so a leftover number in the record isn't
    // shown as a real reading.
    const auto shown = [&](Field field, const std::string &text) {
        for (Field missing : unread)
            if (missing == field) return std::string("could not be read");
        return text;
    };
    std::ostringstream text;
    text << "  frame rate:     " << shown(Field::FrameRate, frameRateText(record.framerateCode)) << '\n'
         << "  video bitrate:  " << shown(Field::VideoBitrate, bitrateText(record.videoBitrate)) << '\n'
         << "  B-frames:       " << shown(Field::BFrames, onOff(record.bFrames)) << '\n'
         << "  entropy coding: " << shown(Field::Cabac, record.cabac != 0 ? "CABAC" : "CAVLC") << '\n'
         << "  audio bitrate:  " << shown(Field::AudioBitrate, bitrateText(record.audioBitrate)) << '\n';
    return text.str();
}

}  // namespace tsrec
