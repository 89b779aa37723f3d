// The Encoder interface over tsrecorder.dll's eleven exports. The library
// keeps its callbacks in process-wide pointers, so there is one listener at
// a time.
#pragma once

#include "encoder.h"

namespace tsrec {

class LibraryEncoder final : public Encoder {
public:
    bool start(EncoderListener &listener) override;
    EncodingSetting readSettings() override;
    bool writeSettings(const EncodingSetting &setting) override;
    void printReport() override;
    std::int32_t startCapture() override;
    std::int32_t stopCapture() override;
    void shutdown() override;
};

}  // namespace tsrec
