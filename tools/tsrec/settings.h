// The device's settings as tsrec shows and changes them: frame rates as
// numbers instead of codes, changes applied field by field, and the names
// of the options a refusal is blamed on.
#pragma once

#include "settings_request.h"

#include "tsrecorder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

// The settings the device writes, in the order the library writes them:
// when a write is refused, the first refused field in this order is why.
enum class Field { VideoBitrate, FrameRate, BFrames, Cabac, AudioBitrate };

// `current` with the requested fields replaced.
EncodingSetting applyRequest(const EncodingSetting &current, const SettingsRequest &request);
// The fields whose value differs between the two, in write order.
std::vector<Field> changedFields(const EncodingSetting &from, const EncodingSetting &to);
// Whether the request gives a value for the field.
bool requests(const SettingsRequest &request, Field field);

// "video bitrate", "frame rate", ... for messages.
std::string fieldName(Field field);
// The option and value that set the field in `record`, e.g. "--fps 50".
std::string describeField(Field field, const EncodingSetting &record);
// One line per setting, for `info`; the fields in `unread` could not be
// read, and their values in `record` mean nothing.
std::string formatSettings(const EncodingSetting &record, const std::vector<Field> &unread = {});

}  // namespace tsrec
