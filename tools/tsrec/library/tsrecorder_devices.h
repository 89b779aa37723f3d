// The DeviceContext over tsrecorder.dll's device interface (the tsr...
// functions): a context of its own, and a handle per opened device, each a
// Library that one Session records from.
#pragma once

#include "library/device_context.h"
#include "library/kept_lines.h"

#include <map>
#include <memory>
#include <mutex>

struct TsrContext;

namespace tsrec {

class TsrecorderDevice;

class TsrecorderDevices final : public DeviceContext {
public:
    // Where a device's printReport() puts the report's lines, on the
    // thread that asked for it: standard output unless given.
    using ReportWriter = KeptLines::Writer;
    explicit TsrecorderDevices(ReportWriter report = {});
    ~TsrecorderDevices() override;
    TsrecorderDevices(const TsrecorderDevices &) = delete;
    TsrecorderDevices &operator=(const TsrecorderDevices &) = delete;

    std::int32_t start(DeviceEvents &events) override;
    DeviceList list() override;
    OpenedDevice open(const DeviceEntry &device, const DeviceSelector &again, bool takesLines) override;
    void shutdown() override;
    std::vector<std::string> takeLines() override;
#ifdef _WIN32
    ServerRegistration serverRegistration() override;  // server_registration_windows.cpp
#endif

private:
    friend class TsrecorderDevice;
    struct Shared;

    static void onEvent(const struct TsrEvent *event, void *user);

    KeptLines lines_;  // first: from here on no line reaches standard output unasked
    TsrContext *context_ = nullptr;
    // What the event callback reaches: the events' receiver and the open
    // devices, whose removal it passes on; the context's events may still
    // come while this is torn down, so the lock guards them.
    std::shared_ptr<Shared> shared_;
    ReportWriter report_;
};

}  // namespace tsrec
