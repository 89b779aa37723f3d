// The Encoder interface over tsrecorder.dll's exports. The library
// keeps its callbacks in process-wide pointers, so there is one listener at
// a time.
#pragma once

#include "library/encoder.h"

#include <cstddef>

namespace tsrec {

class LibraryEncoder final : public Encoder {
public:
    // Takes in the library's console lines from here on (its console-line
    // callback), so that none reaches standard output unasked.
    LibraryEncoder();
    // Gives the lines back to standard output.
    ~LibraryEncoder() override;
    LibraryEncoder(const LibraryEncoder &) = delete;
    LibraryEncoder &operator=(const LibraryEncoder &) = delete;

    bool start(EncoderListener &listener) override;
    EncodingSetting readSettings() override;
    bool writeSettings(const EncodingSetting &setting) override;
    bool printReport() override;
    void setBatchLatency(std::int32_t milliseconds) override;
    std::int32_t startCapture() override;
    std::int32_t stopCapture() override;
    void shutdown() override;
    std::vector<std::string> takeLines() override;
#ifdef _WIN32
    ServerRegistration serverRegistration() override;  // server_registration_windows.cpp
#endif

    // At most this many lines are kept between two takes; older ones go.
    static constexpr std::size_t kMaxLines = 2000;
};

}  // namespace tsrec
