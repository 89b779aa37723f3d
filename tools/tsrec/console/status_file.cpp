/*
 * Renders a recording's state as one JSON object and puts it in a file that is replaced whole at
 * each write. StatusFile::open already does one such write, so a path that fails is reported
 * before recording begins; later calls to write repeat it with current figures. utcNow and
 * freeSpace supply times and disk space.
 */
#include "console/status_file.h"

#include "console/json_text.h"
#include "json_writer.h"
#include "output/file.h"

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace tsrec {

std::string renderStatus(const Status &s, const std::string &updated) {
    JsonWriter json;
    json.beginObject();
    json.key("state").value(s.state);
    json.key("device");
    // An empty device is written as null, and so is an empty last reason below, so a reader need
    // not treat "" as a special case.
    if (s.device.empty())
        json.null();
    else
        json.value(s.device);
    json.key("since").value(s.since);
    json.key("started").value(s.started);
    json.key("updated").value(updated);
    json.key("bytes").value(s.bytes);
    // Clamped first, as a negative rate would wrap in the unsigned conversion; the rest is rounded
    // to a whole number.
    json.key("bitrate").value(static_cast<std::uint64_t>(std::llround(std::max(s.bitrate, 0.0))));
    // Rounded to tenths, 3.27 giving 3.3; without an age an empty optional is passed on.
    json.key("last_byte_age")
        .value(s.lastByteSeconds ? std::optional<double>(std::round(*s.lastByteSeconds * 10) / 10) : std::nullopt);
    json.key("stream_errors").beginObject();
    json.key("sync_losses").value(s.syncLosses);
    json.key("continuity_errors").value(s.continuityErrors);
    json.key("transport_errors").value(s.transportErrors);
    json.endObject();
    json.key("dropped_bytes").value(s.droppedBytes);
    json.key("reconnects").value(static_cast<std::uint64_t>(s.reconnects));
    json.key("last_reason");
    if (s.lastReason.empty())
        json.null();
    else
        json.value(s.lastReason);
    json.key("output").value(s.output);
    json.key("free_bytes").value(s.freeBytes);
    json.key("exit_code").value(s.exitCode);
    json.endObject();
    return json.text() + '\n';
}

std::string utcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    // Windows takes the result first and POSIX takes it last; both fill the caller's own struct,
    // not a shared one.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<std::uint64_t> freeSpace(const std::string &path) {
    std::filesystem::path folder = std::filesystem::u8path(path).parent_path();
    // A bare file name has no parent path, and its folder is the current one.
    if (folder.empty()) folder = ".";
    std::error_code code;
    // The error_code form reports a failure without throwing, and the largest value is the
    // library's mark for an unknown figure; both give no value.
    const std::filesystem::space_info space = std::filesystem::space(folder, code);
    if (code || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<std::uint64_t>(space.available);
}

std::unique_ptr<StatusFile> StatusFile::open(const std::string &path, std::string &error) {
    // The very write it will do, once: a folder that is missing or can't be
    // written is found now.
    std::unique_ptr<StatusFile> file(new StatusFile(path));
    Status waiting;
    // One call sets both, so the two times are equal in the first file.
    waiting.since = waiting.started = utcNow();
    std::string reason;
    if (!file->write(waiting, reason)) {
        error = reason + " (the status file); nothing was recorded";
        return nullptr;
    }
    return file;
}

bool StatusFile::write(const Status &status, std::string &error) {
    // The time is taken at each write, so "updated" moves on even when the status is unchanged.
    return FileOutput::replaceWhole(path_, renderStatus(status, utcNow()), error);
}

}  // namespace tsrec
