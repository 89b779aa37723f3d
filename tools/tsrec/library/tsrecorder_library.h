// The Library interface over tsrecorder.dll's exports. The library
// keeps its callbacks in process-wide pointers, so there is one listener at
// a time.
#pragma once

#include "library/kept_lines.h"
#include "library/library.h"

#include <cstddef>
#include <functional>

namespace tsrec {

class TsrecorderLibrary final : public Library {
public:
    // Where printReport() puts the report's lines, each without its line
    // end; false when one could not be written. Called on the thread that
    // printed the line, one line at a time.
    using ReportWriter = std::function<bool(const char *line)>;

    // Takes in the library's console lines from here on (its console-line
    // callback), so that none reaches standard output unasked. The report
    // goes to standard output unless `report` is given.
    explicit TsrecorderLibrary(ReportWriter report = {});
    // Gives the lines back to standard output.
    ~TsrecorderLibrary() override;
    TsrecorderLibrary(const TsrecorderLibrary &) = delete;
    TsrecorderLibrary &operator=(const TsrecorderLibrary &) = delete;

    bool start(LibraryListener &listener) override;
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

private:
    KeptLines lines_;  // first: from here on no line reaches standard output unasked
    ReportWriter report_;
};

}  // namespace tsrec
