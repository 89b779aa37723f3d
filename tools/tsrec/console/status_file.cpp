#include "console/status_file.h"

#include "console/json_text.h"
#include "output/file.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace tsrec {

namespace {

std::string number(double value, int decimals) {
    if (!std::isfinite(value)) return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

std::string renderStatus(const Status &s, const std::string &updated) {
    std::string text = "{\n";
    const auto field = [&text](const char *name, const std::string &value, bool last = false) {
        text += "  \"";
        text += name;
        text += "\": " + value + (last ? "\n" : ",\n");
    };
    field("state", jsonString(s.state));
    field("device", s.device.empty() ? "null" : jsonString(s.device));
    field("since", jsonString(s.since));
    field("started", jsonString(s.started));
    field("updated", jsonString(updated));
    field("bytes", std::to_string(s.bytes));
    field("bitrate", number(s.bitrate, 0));
    field("last_byte_age", s.lastByteSeconds ? number(*s.lastByteSeconds, 1) : "null");
    field("stream_errors", "{\"sync_losses\": " + std::to_string(s.syncLosses) +
                               ", \"continuity_errors\": " + std::to_string(s.continuityErrors) +
                               ", \"transport_errors\": " + std::to_string(s.transportErrors) + "}");
    field("dropped_bytes", std::to_string(s.droppedBytes));
    field("reconnects", std::to_string(s.reconnects));
    field("last_reason", s.lastReason.empty() ? "null" : jsonString(s.lastReason));
    field("output", jsonString(s.output));
    field("free_bytes", s.freeBytes ? std::to_string(*s.freeBytes) : "null");
    field("exit_code", s.exitCode ? std::to_string(*s.exitCode) : "null", true);
    return text + "}\n";
}

std::string utcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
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
    if (folder.empty()) folder = ".";
    std::error_code code;
    const std::filesystem::space_info space = std::filesystem::space(folder, code);
    if (code || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<std::uint64_t>(space.available);
}

std::unique_ptr<StatusFile> StatusFile::open(const std::string &path, std::string &error) {
    // The very write it will do, once: a folder that is missing or can't be
    // written is found now.
    std::unique_ptr<StatusFile> file(new StatusFile(path));
    Status waiting;
    waiting.since = waiting.started = utcNow();
    std::string reason;
    if (!file->write(waiting, reason)) {
        error = reason + " (the status file); nothing was recorded";
        return nullptr;
    }
    return file;
}

bool StatusFile::write(const Status &status, std::string &error) {
    return FileOutput::replaceWhole(path_, renderStatus(status, utcNow()), error);
}

}  // namespace tsrec
