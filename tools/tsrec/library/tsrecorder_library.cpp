#include "library/tsrecorder_library.h"

#include "text_encoding.h"
#include "tsrecorder.h"

#include <atomic>
#include <cstdio>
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

}  // namespace

TsrecorderLibrary::TsrecorderLibrary(ReportWriter report)
    : report_(report ? std::move(report) : ReportWriter(standardOutputLine)) {}

TsrecorderLibrary::~TsrecorderLibrary() = default;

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
    const bool forwarded = lines_.forwardDuring(report_, [] { printInfo(); });
    return std::fflush(stdout) == 0 && forwarded;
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

std::vector<std::string> TsrecorderLibrary::takeLines() { return lines_.take(); }

}  // namespace tsrec
