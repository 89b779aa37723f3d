#include "library/tsrecorder_library.h"

#include "text_encoding.h"
#include "tsrecorder.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

namespace tsrec {

namespace {

std::atomic<LibraryListener *> listener{nullptr};

// The library's callbacks: names and bytes are valid only during the call,
// and the listener copies what it keeps. Names come in the ANSI code page;
// the listener gets them as UTF-8, like all of tsrec's text.
void onDeviceDiscovered(const char *name) {
    if (LibraryListener *target = listener.load()) target->deviceFound(ansiToUtf8(name));
}

void onDeviceRemoved(const char *name) {
    if (LibraryListener *target = listener.load()) target->deviceRemoved(ansiToUtf8(name));
}

void onBatch(const unsigned char *data, int32_t size) {
    if (size <= 0) return;
    if (LibraryListener *target = listener.load()) target->batch(data, static_cast<std::size_t>(size));
}

// The library's console lines, as it hands them over: on whatever thread
// printed them, one call at a time per thread. Kept in the ANSI code page
// as printed until they are taken; while the report is printed they go to
// the report's writer instead, as printed.
struct ConsoleLines {
    std::mutex mutex;
    std::deque<std::string> kept;
    TsrecorderLibrary::ReportWriter report;
    bool forward = false;  // the report: straight to its writer
    bool forwardFailed = false;
};

// Text mode, as the library's own standard output: CRLF on Windows.
bool toStandardOutput(const char *line) { return std::fputs(line, stdout) >= 0 && std::fputc('\n', stdout) != EOF; }

ConsoleLines &consoleLines() {
    static ConsoleLines lines;
    return lines;
}

void onConsoleLine(const char *line) {
    ConsoleLines &lines = consoleLines();
    std::lock_guard<std::mutex> lock(lines.mutex);
    if (lines.forward) {
        if (!lines.report(line)) lines.forwardFailed = true;
        return;
    }
    lines.kept.emplace_back(line);
    if (lines.kept.size() > TsrecorderLibrary::kMaxLines) lines.kept.pop_front();
}

// Lines not taken yet, converted to UTF-8 (device and mode names in them
// come in the ANSI code page).
std::vector<std::string> takeKept() {
    ConsoleLines &lines = consoleLines();
    std::deque<std::string> kept;
    {
        std::lock_guard<std::mutex> lock(lines.mutex);
        kept.swap(lines.kept);
    }
    std::vector<std::string> converted;
    converted.reserve(kept.size());
    for (const std::string &line : kept) converted.push_back(ansiToUtf8(line.c_str()));
    return converted;
}

void forwardLines(bool on) {
    ConsoleLines &lines = consoleLines();
    std::lock_guard<std::mutex> lock(lines.mutex);
    lines.forward = on;
    if (on) lines.forwardFailed = false;
}

}  // namespace

TsrecorderLibrary::TsrecorderLibrary(ReportWriter report) {
    {
        ConsoleLines &lines = consoleLines();
        std::lock_guard<std::mutex> lock(lines.mutex);
        lines.report = report ? std::move(report) : ReportWriter(toStandardOutput);
    }
    setConsoleLineCallback(onConsoleLine);
}

TsrecorderLibrary::~TsrecorderLibrary() { setConsoleLineCallback(nullptr); }

bool TsrecorderLibrary::start(LibraryListener &target) {
    listener.store(&target);
    // Registered before initRecorders() so that no arrival is missed.
    setDeviceDiscoverCallback(onDeviceDiscovered);
    setDeviceRemovedCallback(onDeviceRemoved);
    setModeChangeCallback(nullptr);
    setMPEG2TSPacketCallback(onBatch);
    return initRecorders() == 1;
}

EncodingSetting TsrecorderLibrary::readSettings() {
    EncodingSetting *record = getEncodingSetting();
    EncodingSetting copy{};
    if (record != nullptr) copy = *record;
    // Allocated with new by the library, built against this same runtime.
    delete record;
    return copy;
}

bool TsrecorderLibrary::writeSettings(const EncodingSetting &setting) { return setEncodingSetting(&setting) == 1; }

bool TsrecorderLibrary::printReport() {
    // Only the report's own lines go to its writer, as printed; a line of
    // an SDK thread meanwhile goes there too, as it would have gone to
    // standard output without tsrec.
    forwardLines(true);
    printInfo();
    forwardLines(false);
    const bool written = std::fflush(stdout) == 0;
    std::lock_guard<std::mutex> lock(consoleLines().mutex);
    return written && !consoleLines().forwardFailed;
}

void TsrecorderLibrary::setBatchLatency(std::int32_t milliseconds) { ::setBatchLatency(milliseconds); }

std::int32_t TsrecorderLibrary::startCapture() { return ::startCapture(); }

std::int32_t TsrecorderLibrary::stopCapture() { return ::stopCapture(); }

void TsrecorderLibrary::shutdown() {
    shutdownRecorders();
    setDeviceDiscoverCallback(nullptr);
    setDeviceRemovedCallback(nullptr);
    setMPEG2TSPacketCallback(nullptr);
    listener.store(nullptr);
}

std::vector<std::string> TsrecorderLibrary::takeLines() { return takeKept(); }

}  // namespace tsrec
