#include "library/library_encoder.h"

#include "library/text_encoding.h"
#include "tsrecorder.h"

#include <atomic>
#include <utility>

namespace tsrec {

namespace {

std::atomic<EncoderListener *> listener{nullptr};

// The library's callbacks: names and bytes are valid only during the call,
// and the listener copies what it keeps. Names come in the ANSI code page;
// the listener gets them as UTF-8, like all of tsrec's text.
void onDeviceDiscovered(const char *name) {
    if (EncoderListener *target = listener.load()) target->deviceFound(ansiToUtf8(name));
}

void onDeviceRemoved(const char *name) {
    if (EncoderListener *target = listener.load()) target->deviceRemoved(ansiToUtf8(name));
}

void onBatch(const unsigned char *data, int32_t size) {
    if (size <= 0) return;
    if (EncoderListener *target = listener.load()) target->batch(data, static_cast<std::size_t>(size));
}

}  // namespace

bool LibraryEncoder::start(EncoderListener &target) {
    listener.store(&target);
    // Registered before initRecorders() so that no arrival is missed.
    setDeviceDiscoverCallback(onDeviceDiscovered);
    setDeviceRemovedCallback(onDeviceRemoved);
    setModeChangeCallback(nullptr);
    setMPEG2TSPacketCallback(onBatch);
    return initRecorders() == 1;
}

EncodingSetting LibraryEncoder::readSettings() {
    EncodingSetting *record = getEncodingSetting();
    EncodingSetting copy{};
    if (record != nullptr) copy = *record;
    // Allocated with new by the library, built against this same runtime.
    delete record;
    return copy;
}

bool LibraryEncoder::writeSettings(const EncodingSetting &setting) { return setEncodingSetting(&setting) == 1; }

bool LibraryEncoder::printReport() {
    if (capture_ == nullptr) {
        printInfo();
        return true;
    }
    // Only the report's own lines go to standard output, as printed.
    for (std::string &line : capture_->take()) pending_.push_back(ansiToUtf8(line.c_str()));
    printInfo();
    return capture_->writeLines(capture_->take());
}

std::int32_t LibraryEncoder::startCapture() { return ::startCapture(); }

std::int32_t LibraryEncoder::stopCapture() { return ::stopCapture(); }

void LibraryEncoder::shutdown() {
    shutdownRecorders();
    setDeviceDiscoverCallback(nullptr);
    setDeviceRemovedCallback(nullptr);
    setMPEG2TSPacketCallback(nullptr);
    listener.store(nullptr);
}

std::vector<std::string> LibraryEncoder::takeLines() {
    std::vector<std::string> lines = std::move(pending_);
    pending_.clear();
    if (capture_ == nullptr) return lines;
    // Device and mode names in them come in the ANSI code page.
    for (std::string &line : capture_->take()) lines.push_back(ansiToUtf8(line.c_str()));
    return lines;
}

}  // namespace tsrec
