// What tsrec needs of the recorder library, as an interface: the real one
// calls tsrecorder.dll (library_encoder.cpp); tests drive that one over the host
// build of the library with the simulator inside.
#pragma once

#include "tsrecorder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

// Called on SDK threads, except the final batch of a capture, which comes
// on the thread that calls stopCapture(). Must return quickly.
class LibraryListener {
public:
    virtual void deviceFound(const std::string &name) = 0;
    virtual void deviceRemoved(const std::string &name) = 0;
    virtual void batch(const std::uint8_t *data, std::size_t size) = 0;

protected:
    ~LibraryListener() = default;
};

// The SDK's class as the system has it registered: the in-process server's
// file, and whether that file is gone (a registration left behind when the
// server was moved or deleted). `file` is empty when nothing is registered
// or this build can't tell.
struct ServerRegistration {
    std::string file;
    bool missing = false;
};

class Library {
public:
    virtual ~Library() = default;
    // Registers the listener and starts discovery; false when the SDK could
    // not be started (the library has printed why).
    virtual bool start(LibraryListener &listener) = 0;
    virtual EncodingSetting readSettings() = 0;
    virtual bool writeSettings(const EncodingSetting &setting) = 0;
    // The device report, on standard output as the library prints it;
    // false when it could not be written there.
    virtual bool printReport() = 0;
    // How long a byte may wait in the library's batch buffer, in ms (>= 0;
    // 0: full batches), from the next packet on.
    virtual void setBatchLatency(std::int32_t milliseconds) = 0;
    virtual std::int32_t startCapture() = 0;
    // The final batch has reached the listener when this returns.
    virtual std::int32_t stopCapture() = 0;
    // Ends discovery; the listener hears nothing afterwards.
    virtual void shutdown() = 0;

    // The library's console lines not taken yet, as UTF-8, every line
    // printed before this call included. They no longer reach standard
    // output: tsrec decides where they go.
    virtual std::vector<std::string> takeLines() = 0;

    // Where the SDK's class comes from, asked when start() failed.
    virtual ServerRegistration serverRegistration() { return {}; }

    // The HRESULT of the last readSettings() or writeSettings() where the
    // library returns one (its device interface, which prints nothing);
    // none where only its console lines tell what failed (the flat one).
    virtual std::optional<std::int32_t> lastSettingsResult() const { return std::nullopt; }
};

}  // namespace tsrec
