// tsrec: records an H.264 streaming encoder through tsrecorder.dll.
// tsrec's own messages go to standard error. The library's console lines
// are taken in through a pipe; only the device report of `info` reaches
// standard output.
#include "cli.h"
#include "console/message_buffer.h"
#include "device_run.h"
#include "devices/device_file_name.h"
#include "library/tsrecorder_devices.h"
#include "library/tsrecorder_library.h"
#include "main_wait.h"
#include "session.h"
#include "text_encoding.h"

#include <windows.h>

#include <shellapi.h>  // needs windows.h first

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

tsrec::MainWait *mainWait = nullptr;
// What a second Ctrl+C leaves, said as it ends the process: chosen once the
// output is known.
const char *abortText = "tsrec: aborted\n";

// Runs on a thread of its own. The first Ctrl+C ends the recording in
// order; a second one ends the process at once, keeping what the writer has
// put in the file (it writes straight to the system, no buffer of its own).
// Closing the console, logging off and shutting down end it in order too;
// the process ends as soon as this returns, so it does not: it waits for
// main() to finish, which ends the process (the system allows a few seconds).
BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (mainWait->requestStop() >= 2) {
                DWORD written = 0;
                WriteFile(GetStdHandle(STD_ERROR_HANDLE), abortText, static_cast<DWORD>(std::strlen(abortText)),
                          &written, nullptr);
                TerminateProcess(GetCurrentProcess(), tsrec::kExitFailure);
            }
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            mainWait->requestStop(event == CTRL_CLOSE_EVENT    ? tsrec::StopCause::Close
                                  : event == CTRL_LOGOFF_EVENT ? tsrec::StopCause::Logoff
                                                               : tsrec::StopCause::Shutdown);
            Sleep(INFINITE);
            return TRUE;
        default: return FALSE;
    }
}

// The arguments as UTF-8, whatever the ANSI code page, so any file name
// reaches CreateFileW intact.
std::vector<std::string> utf8Arguments() {
    int count = 0;
    LPWSTR *arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    for (int i = 0; arguments != nullptr && i < count; ++i) {
        result.push_back(tsrec::wideToUtf8(arguments[i], static_cast<int>(std::wcslen(arguments[i]))));
    }
    if (arguments != nullptr) LocalFree(arguments);
    if (result.empty()) result.emplace_back("tsrec");
    return result;
}

// Where a line wraps on the console standard error is on, 0 when unknown.
std::size_t consoleColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0) return 0;
    return static_cast<std::size_t>(info.dwSize.X);
}

bool isConsole(DWORD handle) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(handle), &mode) != 0;
}

// tsrec's messages are UTF-8 (file names come from the UTF-16 command
// line). A console shows them right only as UTF-16; a pipe or a file gets
// the UTF-8 bytes.
tsrec::MessageBuffer consoleBuffer(HANDLE console) {
    return tsrec::MessageBuffer([console](const std::string &text) {
        const std::wstring wide = tsrec::utf8ToWide(text);
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    });
}

}  // namespace

int main() {
    const bool console = isConsole(STD_ERROR_HANDLE);
    tsrec::MessageBuffer errBuffer = consoleBuffer(GetStdHandle(STD_ERROR_HANDLE));
    std::ostream consoleStream(&errBuffer);
    std::ostream &err = console ? consoleStream : std::cerr;

    const tsrec::Command command = tsrec::parseCommandLine(utf8Arguments(), "tsrec " TSREC_VERSION);
    if (command.kind == tsrec::Command::Kind::Exit) {
        std::fputs(command.out.c_str(), stdout);
        // Usage errors quote the arguments, which may be any text.
        err << command.err << std::flush;
        return command.exitCode;
    }
    // Reads files only: no device, no library.
    if (command.kind == tsrec::Command::Kind::Check) return tsrec::checkFiles(command.check, std::cout, err);

    if (command.kind == tsrec::Command::Kind::Record) {
        const tsrec::RecordOptions &record = command.record;
        const bool series = record.segmentSeconds || tsrec::HlsPlaylist::isPlaylist(record.output) ||
                            tsrec::hasDevicePlaceholder(record.output);
        abortText = record.output == "-" ? "tsrec: aborted; the reader has what was written so far\n"
                    : record.output.find("://") != std::string::npos ? "tsrec: aborted\n"
                    : series ? "tsrec: aborted; what was written so far stays in the files\n"
                             : "tsrec: aborted; what was written so far stays in the file\n";
    }
    tsrec::MainWait stop;
    mainWait = &stop;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);

    const HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool haveStandardOutput = standardOutput != nullptr && standardOutput != INVALID_HANDLE_VALUE;
    // --device (and `devices`) use the library's device interface; without
    // it, the flat exports as always.
    if (command.kind == tsrec::Command::Kind::Devices ||
        (command.kind == tsrec::Command::Kind::Record && !command.record.devices.empty()) ||
        (command.kind == tsrec::Command::Kind::Info && !command.info.devices.empty())) {
        // The listing is UTF-8, shown right on a console as tsrec's messages are.
        tsrec::MessageBuffer outBuffer = consoleBuffer(standardOutput);
        std::ostream outStream(&outBuffer);
        std::ostream &out = isConsole(STD_OUTPUT_HANDLE) ? outStream : std::cout;
        tsrec::TsrecorderDevices devices;
        tsrec::DeviceRunConfig config;
        config.session.consoleColumns = consoleColumns;
        tsrec::DeviceRun run(devices, stop, out, err, console, config);
        if (haveStandardOutput) run.setStandardOutput(reinterpret_cast<std::intptr_t>(standardOutput));
        const int code = command.kind == tsrec::Command::Kind::Devices  ? run.devices(command.devices)
                         : command.kind == tsrec::Command::Kind::Record ? run.record(command.record)
                                                                        : run.info(command.info);
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
        return code;
    }

    // Before the library is first called: nothing it prints may reach
    // standard output unasked.
    tsrec::TsrecorderLibrary library;
    tsrec::SessionConfig config;
    config.consoleColumns = consoleColumns;
    tsrec::Session session(library, stop, err, console, config);
    // With the library's lines kept off it, standard output can carry the
    // stream (-o -).
    if (haveStandardOutput) session.setStandardOutput(reinterpret_cast<std::intptr_t>(standardOutput));
    const int code =
        command.kind == tsrec::Command::Kind::Record ? session.record(command.record) : session.info(command.info);
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    return code;
}
