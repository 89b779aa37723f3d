// The Encoder interface over tsrecorder.dll's exports. The library
// keeps its callbacks in process-wide pointers, so there is one listener at
// a time.
#pragma once

#include "library/encoder.h"
#include "library/stdout_capture.h"

namespace tsrec {

class LibraryEncoder final : public Encoder {
public:
    // `capture` takes in the library's console lines; without one they go
    // to standard output as the library prints them.
    explicit LibraryEncoder(StdoutCapture *capture) : capture_(capture) {}

    bool start(EncoderListener &listener) override;
    EncodingSetting readSettings() override;
    bool writeSettings(const EncodingSetting &setting) override;
    bool printReport() override;
    void setBatchLatency(std::int32_t milliseconds) override;
    std::int32_t startCapture() override;
    std::int32_t stopCapture() override;
    void shutdown() override;
    std::vector<std::string> takeLines() override;
    ServerRegistration serverRegistration() override;

private:
    StdoutCapture *capture_;
    std::vector<std::string> pending_;  // taken in before the report, not yet handed out
};

}  // namespace tsrec
