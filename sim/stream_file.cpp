/*
 * Reads a whole file into memory and hands it to LoopedStream, which makes the full check of its
 * packets. Common mistakes are caught first, so that each gets a message of its own. The refusals
 * made here are thrown as std::runtime_error and speak of the file as "it" without its path, which
 * leaves naming the file to the caller.
 */
#include "stream_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform.h"
#endif

namespace sim {
namespace {

std::FILE *openForReading(const std::string &path) {
#ifdef _WIN32
    // Scenario text is UTF-8; the narrow C runtime would read it in the ANSI code page.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        // The conversion does not set errno, yet the caller builds its message from it.
        errno = EINVAL;
        return nullptr;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, &wide[0], length);
    return _wfopen(wide.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

[[noreturn]] void refuse(const std::string &why) { throw std::runtime_error(why); }

}  // namespace

LoopedStream loadStreamFile(const std::string &path) {
    // Keeps an error left by an earlier call out of the message.
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(openForReading(path), &std::fclose);
    if (!file) refuse(std::string("cannot open it (") + std::strerror(errno) + ")");

    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Tested after each chunk, so at most 64 KiB beyond the limit is ever read.
        if (bytes.size() > kMaxStreamFileBytes)
            refuse("it is larger than " + std::to_string(kMaxStreamFileBytes >> 20) +
                   " MiB, more than the simulator holds in memory");
        // A short read means either the end of the file or an error; ferror below tells which.
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file.get()) != 0) refuse(std::string("cannot read it (") + std::strerror(errno) + ")");

    // Must come before bytes[0] is looked at.
    if (bytes.empty()) refuse("the file is empty");
    if (bytes[0] != ts::kSyncByte) {
        // M2TS puts four bytes ahead of each packet, which moves the first sync byte to offset 4.
        if (bytes.size() > 4 && bytes[4] == ts::kSyncByte)
            refuse("it has 192-byte packets (M2TS); only 188-byte transport-stream packets can be played");
        char first[8];
        std::snprintf(first, sizeof first, "0x%02X", bytes[0]);
        refuse(std::string("it is not an MPEG-2 transport stream: its first byte is ") + first +
               ", not the sync byte 0x47");
    }
    if (bytes.size() % ts::kPacketSize != 0)
        refuse("its last packet is cut short: " + std::to_string(bytes.size()) +
               " bytes is not a whole number of 188-byte packets");
    try {
        return LoopedStream(std::move(bytes));
    } catch (const std::invalid_argument &e) {
        // Turned into the same exception type as the other refusals, keeping the constructor's
        // reason.
        refuse(e.what());
    }
}

}  // namespace sim
