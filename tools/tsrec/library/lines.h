// What the library's console lines tell tsrec. The library reports its
// failures only as lines on standard output (the results it returns are a
// flag or nothing), so tsrec reads them to say in its own words what went
// wrong, and to know which setting a refusal was about.
#pragma once

#include "library/library.h"
#include "settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

// Why initRecorders() failed, as one sentence for the user (what happened,
// and what to do), from the lines it printed and where the SDK's class is
// registered: COM reports a registered server whose file is gone as if the
// class were not registered at all (Wine) or as a module not found.
std::string startFailure(const std::vector<std::string> &lines, const ServerRegistration &registration = {});
// The same for the SDK's discovery object that could not be created with
// `result` (the HRESULT the device interface returns, printing nothing).
std::string createFailure(std::int32_t result, const ServerRegistration &registration = {});

// Which values getEncodingSetting() really read, from the lines it printed
// and the record it returned. The library examines the results of the
// frame-rate, entropy and video bitrate reads only. An audio bitrate of 0,
// the read's initial value and no bitrate an encoder uses, counts as not
// read; B-frames count as read whenever the encoding mode was there.
struct SettingsRead {
    bool mode = false;  // the current encoding mode was there at all
    bool frameRate = false;
    bool cabac = false;
    bool videoBitrate = false;
    bool audioBitrate = false;

    bool read(Field field) const;
    // Every field that was not read, in write order.
    std::vector<Field> unread() const;
};
SettingsRead settingsRead(const std::vector<std::string> &lines, const EncodingSetting &record);
// The same from the device interface's result and record, which it fills
// without printing: it returns the first failed read's HRESULT and reads
// the rest all the same, and zeroes the record when the device has no
// current encoding mode. A failed read leaves 0 (CABAC: 1), so a 0 shows
// which read failed; a failed CABAC read can't be told from CABAC on, so
// after a failure CABAC on counts as unread.
SettingsRead settingsRead(std::int32_t result, const EncodingSetting &record);

// Why setEncodingSetting() returned 0, from the line it printed.
struct Refusal {
    enum class Kind {
        Value,    // the device refused `field`'s value
        NoCopy,   // the current settings could not be taken for changing
        Apply,    // every value was taken, applying them as a whole failed
        Unknown,  // no line that says
    };
    Kind kind = Kind::Unknown;
    Field field = Field::VideoBitrate;  // Kind::Value only
};
Refusal refusal(const std::vector<std::string> &lines);

}  // namespace tsrec
