#include "library_encoder.h"

#include "text_encoding.h"
#include "tsrecorder.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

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

// The library prints in the ANSI code page (device and mode names); tsrec
// speaks UTF-8 everywhere.
std::string recode(const std::string &text, UINT from, UINT to) {
    if (text.empty()) return text;
    const int wideLength = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wideLength <= 0) return text;
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), wide.data(), wideLength);
    const int length = WideCharToMultiByte(to, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return text;
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(to, 0, wide.data(), wideLength, result.data(), length, nullptr, nullptr);
    return result;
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

void LibraryEncoder::printReport() { printInfo(); }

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
    if (capture_ == nullptr) return {};
    std::vector<std::string> lines = capture_->take();
    for (std::string &line : lines) line = recode(line, CP_ACP, CP_UTF8);
    return lines;
}

bool LibraryEncoder::writeToStdout(const std::vector<std::string> &lines) {
    if (capture_ == nullptr) return true;  // they went there already
    std::vector<std::string> ansi;
    ansi.reserve(lines.size());
    for (const std::string &line : lines) ansi.push_back(recode(line, CP_UTF8, CP_ACP));
    return capture_->writeLines(ansi);
}

}  // namespace tsrec
