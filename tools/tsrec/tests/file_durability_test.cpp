// What reaches stable storage, and when: the system calls that flush a
// file (fsync) and publish one (rename) are watched, here by defining them
// in the test program, which takes them over from the C library for the
// code linked into it. The Windows build calls FlushFileBuffers and
// MoveFileExW instead; the crash e2e checks what it leaves.
#ifndef _WIN32

#include "output/file.h"
#include "output/open.h"

#include "looped_sample.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Event {
    bool flush;        // else a rename
    std::string path;  // flushed, or renamed to
    std::string from;  // renamed from
    std::string text;  // what was renamed, when it is a playlist
};

std::atomic<bool> watching{false};
std::mutex eventsMutex;
std::vector<Event> events;

std::string pathOf(int fd) {
    char link[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

std::string canonical(const std::string &path) {
    std::error_code ignored;
    const std::filesystem::path p = std::filesystem::weakly_canonical(path, ignored);
    return p.string();
}

}  // namespace

extern "C" int fsync(int fd) {
    if (watching) {
        std::lock_guard<std::mutex> lock(eventsMutex);
        events.push_back({true, pathOf(fd), {}, {}});
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char *from, const char *to) {
    if (watching) {
        std::string text;
        if (std::string(to).size() > 5 && std::string(to).substr(std::string(to).size() - 5) == ".m3u8")
            text = tsrec::test::readFile(from);
        std::lock_guard<std::mutex> lock(eventsMutex);
        events.push_back({false, canonical(to), canonical(from), text});
    }
    return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

namespace tsrec {
namespace {

using test::loopedSample;
using test::TempFolder;

// Watches the calls while it lives.
class Watch {
public:
    Watch() {
        std::lock_guard<std::mutex> lock(eventsMutex);
        ::events.clear();
        watching = true;
    }
    ~Watch() { watching = false; }
    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(eventsMutex);
        return ::events;
    }
};

// Each segment is on stable storage before the playlist that names it
// takes the old one's place, and the playlist itself before it does; at
// the end every file is.
TEST(FileDurability, ASegmentIsFlushedBeforeThePlaylistNamingItIsPublished) {
    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    Watch watch;
    Opening<> opening = openOutput(name, 1.0, false, std::nullopt, -1);
    ASSERT_TRUE(opening.output) << opening.error;
    const std::vector<std::uint8_t> stream = loopedSample(6);
    for (std::size_t at = 0; at < stream.size(); at += 65536)
        ASSERT_EQ(opening.output->write(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at)).status,
                  WriteOutcome::Status::Written);
    std::string error;
    ASSERT_TRUE(opening.output->close(error)) << error;

    std::set<std::string> flushed;
    std::size_t published = 0;
    for (const Event &event : watch.events()) {
        if (event.flush) {
            flushed.insert(canonical(event.path));
            continue;
        }
        if (event.path != canonical(name)) continue;
        ++published;
        EXPECT_TRUE(flushed.count(event.from)) << "the playlist was published unflushed";
        std::istringstream lines(event.text);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#') continue;
            EXPECT_TRUE(flushed.count(canonical(folder.file(line)))) << line << " was named before it was flushed:\n"
                                                                     << event.text;
        }
    }
    EXPECT_GE(published, 5u);
    // The segments by their names; the playlist as its temporary file, above.
    for (const auto &entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().extension() != ".ts") continue;
        EXPECT_TRUE(flushed.count(canonical(entry.path().string()))) << entry.path() << " was never flushed";
    }
}

// --force: the new recording's first bytes are on stable storage before it
// takes the old file's place; a file is flushed when it closes.
TEST(FileDurability, AReplacingFileIsFlushedBeforeItTakesTheOldOnesPlace) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    test::writeFile(path, "earlier recording");
    Watch watch;
    Opening<FileOutput> opening = FileOutput::open(path, true);
    ASSERT_TRUE(opening.output) << opening.error;
    const std::uint8_t bytes[188] = {0x47};
    ASSERT_EQ(opening.output->write(bytes, sizeof bytes).status, WriteOutcome::Status::Written);
    std::string error;
    ASSERT_TRUE(opening.output->close(error)) << error;
    const std::vector<Event> seen = watch.events();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].flush);  // the temporary file, with the first bytes
    EXPECT_EQ(canonical(seen[0].path), seen[1].from);
    EXPECT_FALSE(seen[1].flush);
    EXPECT_EQ(seen[1].path, canonical(path));
    EXPECT_TRUE(seen[2].flush);  // at the close
    EXPECT_EQ(canonical(seen[2].path), canonical(path));
}

// --no-flush: nothing waits for the disk.
TEST(FileDurability, NothingIsFlushedWhenNotAskedTo) {
    TempFolder folder;
    const std::string name = folder.file("live.m3u8");
    struct NoFlush {
        NoFlush() { FileOutput::setFlushing(false); }
        ~NoFlush() { FileOutput::setFlushing(true); }  // for the tests after this one, whatever happens here
    } noFlush;
    Watch watch;
    Opening<> opening = openOutput(name, 1.0, false, std::nullopt, -1);
    ASSERT_TRUE(opening.output) << opening.error;
    const std::vector<std::uint8_t> stream = loopedSample(3);
    EXPECT_EQ(opening.output->write(stream.data(), stream.size()).status, WriteOutcome::Status::Written);
    std::string error;
    EXPECT_TRUE(opening.output->close(error)) << error;
    std::size_t flushes = 0, renames = 0;
    for (const Event &event : watch.events()) ++(event.flush ? flushes : renames);
    EXPECT_EQ(flushes, 0u);
    EXPECT_GE(renames, 2u);  // the playlist still goes up whole
}

}  // namespace
}  // namespace tsrec

#endif
