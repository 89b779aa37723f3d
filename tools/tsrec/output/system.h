// What the outputs need of the system's files and console, declared once:
// system_windows.cpp and system_posix.cpp are the two implementations, so
// FileOutput and StdoutOutput state their policy once. A handle is a file,
// device or pipe (a HANDLE on Windows, a descriptor elsewhere), kept as an
// integer so the interface is the same on every system. Messages are the
// system's own words (systemMessage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tsrec::sys {

constexpr std::intptr_t kNoHandle = -1;

struct Opened {
    std::intptr_t handle = kNoHandle;
    bool regular = false;  // a file on a disk, not a device or a pipe
    unsigned mode = 0;     // its permissions, where the system has them
    bool existed = false;  // not created: something has that name
    std::string error;     // why not, when handle is kNoHandle
};

// `path` is UTF-8 throughout.
bool isFolder(const std::string &path);
// Something, file or not, has that name (a dangling link too).
bool exists(const std::string &path);
// Created for writing, only if nothing has that name yet; shared for
// deletion, so a temporary file can be moved while open.
Opened createNew(const std::string &path);
// Opened for writing as it is, so it can be learnt what it is; a device or
// a pipe blocks on writes as usual.
Opened openExisting(const std::string &path);
// Gives an open file the permissions `mode` (from Opened::mode).
void setMode(std::intptr_t handle, unsigned mode);

enum class Wrote { Some, ReaderGone, Failed };
// One write of up to `size` bytes; `written` is what the system took (none
// at all only when it can take nothing). ReaderGone: the pipe's reading
// end is closed. `error` is set unless Some.
Wrote writeSome(std::intptr_t handle, const std::uint8_t *data, std::size_t size, std::size_t &written,
                std::string &error);
// The words for a disk that took nothing.
std::string diskFull();
// What was written, on stable storage.
bool flush(std::intptr_t handle, std::string &error);
bool close(std::intptr_t handle, std::string &error);
// Moves `from` over `to`, replacing it, on the disk when it returns.
bool moveOver(const std::string &from, const std::string &to, std::string &error);
bool remove(const std::string &path, std::string &error);

// The handle is a console or terminal.
bool isTerminal(std::intptr_t handle);
// Why standard output can't take a recording (closed, /dev/full), or empty.
std::string unusableOutput(std::intptr_t handle);

}  // namespace tsrec::sys
