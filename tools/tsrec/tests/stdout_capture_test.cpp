/*
 * Points standard output somewhere else for real, prints to it, and checks which lines take()
 * hands back and which bytes still reach the original output. Each test keeps its StdoutCapture in
 * an inner block, so the capture has ended before the collected results are compared. The small
 * wrappers give the Windows and POSIX descriptor calls one shape; they serve the test that puts a
 * pipe in the place of the real output.
 */
#include "library/stdout_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tsrec {
namespace {

using Lines = std::vector<std::string>;

#ifdef _WIN32
// Binary mode keeps the C runtime from translating line ends, so what comes out of the pipe can be
// compared byte for byte.
int makePipe(int ends[2]) { return _pipe(ends, 4096, _O_BINARY); }
int dupFd(int fd) { return _dup(fd); }
int dup2Fd(int from, int to) { return _dup2(from, to); }
int closeFd(int fd) { return _close(fd); }
int readFd(int fd, char *buffer, unsigned size) { return _read(fd, buffer, size); }
bool writeRaw(std::intptr_t handle, const char *data, unsigned size) {
    DWORD written = 0;
    return WriteFile(reinterpret_cast<HANDLE>(handle), data, size, &written, nullptr) && written == size;
}
#else
int makePipe(int ends[2]) { return ::pipe(ends); }
int dupFd(int fd) { return ::dup(fd); }
int dup2Fd(int from, int to) { return ::dup2(from, to); }
int closeFd(int fd) { return ::close(fd); }
int readFd(int fd, char *buffer, unsigned size) { return static_cast<int>(::read(fd, buffer, size)); }
bool writeRaw(std::intptr_t fd, const char *data, unsigned size) {
    return ::write(static_cast<int>(fd), data, size) == static_cast<ssize_t>(size);
}
#endif

// While a capture runs, gtest's own output would be taken in too: the
// cases collect what they check and assert once standard output is back.

TEST(StdoutCapture, TakesWhatCAndCppStreamsPrintedBeforeTheCallInOrder) {
    std::string error;
    Lines first, second, late;
    {
        auto capture = StdoutCapture::start(error, StdoutCapture::AtEnd::Restore);
        ASSERT_NE(capture, nullptr) << error;
        std::cout << "Setting size: 40bytes" << std::endl;
        std::printf("fps: %d\n", 1697789296);
        std::fflush(stdout);
        std::cout << "New setting applied\n" << std::flush;
        first = capture->take();  // all three, though the reader runs on its own
        second = capture->take();
        std::cout << "no line end" << std::flush;
        // Text without a line end is handed out as a line of its own, not held back until a
        // newline comes.
        late = capture->take();
    }
    EXPECT_EQ(first, (Lines{"Setting size: 40bytes", "fps: 1697789296", "New setting applied"}));
    EXPECT_EQ(second, Lines{});
    EXPECT_EQ(late, Lines{"no line end"});
}

TEST(StdoutCapture, TheRealOutputStaysReachableAndGetsOnlyWhatIsWrittenThere) {
    // The real output is a pipe of the test's own, so what reaches it can be read back.
    int ends[2];
    ASSERT_EQ(makePipe(ends), 0);
    std::fflush(stdout);
    const int saved = dupFd(1);
    dup2Fd(ends[1], 1);
    // Descriptor 1 is now the write end; a spare copy left open would keep the read loop below
    // from ever seeing the end of the pipe.
    closeFd(ends[1]);
    std::string error;
    Lines taken;
    bool wrote = false;
    {
        auto capture = StdoutCapture::start(error, StdoutCapture::AtEnd::Discard);
        // A failed start is carried along in `error` and asserted at the end: returning from here
        // would leave descriptor 1 on the pipe for the tests that follow.
        if (capture) {
            std::cout << "Unable to set bitrate" << std::endl;
            wrote = capture->writeLines({"DisplayMode: 1080p25", "Fps: 25"});
            const char bytes[] = "\x47\x40\x00";
            wrote = wrote && writeRaw(capture->original(), bytes, 3);
            taken = capture->take();
        }
    }
    std::cout << "after the capture, discarded" << std::endl;
    std::fflush(stdout);
    dup2Fd(saved, 1);  // closes the pipe's last write end
    closeFd(saved);
    std::string real;
    char buffer[256];
    // Stops at 0, the end of the pipe, or at -1, an error. Reading this late works because the few
    // bytes written fit in the pipe's buffer.
    for (int got; (got = readFd(ends[0], buffer, sizeof buffer)) > 0;)
        real.append(buffer, static_cast<std::size_t>(got));
    closeFd(ends[0]);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_TRUE(wrote);
    EXPECT_EQ(taken, Lines{"Unable to set bitrate"});
    // The length is given because the data ends in a zero byte: 21 bytes of the first line, 8 of
    // the second and 3 raw ones make 32.
    EXPECT_EQ(real, std::string("DisplayMode: 1080p25\nFps: 25\n\x47\x40\x00", 32));
}

// A name the library prints may hold any byte, the capture's own mark
// byte included; it is still a line, and takes still wait for their mark.
TEST(StdoutCapture, TextThatLooksLikeAMarkIsText) {
    std::string error;
    Lines first, second;
    {
        auto capture = StdoutCapture::start(error, StdoutCapture::AtEnd::Restore);
        ASSERT_NE(capture, nullptr) << error;
        // The literals are split because a hex escape takes in every hex digit after it: in one
        // piece, \x1e99 would be a single escape, not a byte and two digits.
        std::cout << "Current encoding mode: a\x1e"
                     "99"
                  << std::endl;
        std::cout << "Current encoding mode: b\x1e"
                     "2"
                  << std::endl;
        first = capture->take();
        std::cout << "Bitrate: 5000000" << std::endl;
        second = capture->take();
    }
    EXPECT_EQ(first, (Lines{"Current encoding mode: a\x1e"
                            "99",
                            "Current encoding mode: b\x1e"
                            "2"}));
    EXPECT_EQ(second, Lines{"Bitrate: 5000000"});
}

TEST(StdoutCapture, LinesFromOtherThreadsAreKeptWholeAndBounded) {
    std::string error;
    Lines taken, arrivedLater;
    {
        auto capture = StdoutCapture::start(error, StdoutCapture::AtEnd::Restore);
        ASSERT_NE(capture, nullptr) << error;
        std::thread other([] {
            for (int i = 0; i < 3000; ++i) std::cout << "InputConnectorChanged! " << i << std::endl;
        });
        other.join();
        taken = capture->take();
        std::cout << "VideoInputModeChanged!" << std::endl;
        arrivedLater = capture->take();
    }
    // The newest 2000 lines stay, 1000 to 2999, and one line put before them tells how many went:
    // 3000 - 2000 = 1000.
    ASSERT_EQ(taken.size(), StdoutCapture::kMaxLines + 1);
    EXPECT_EQ(taken.front(), "[1000 earlier lines left out]");
    EXPECT_EQ(taken[1], "InputConnectorChanged! 1000");
    EXPECT_EQ(taken.back(), "InputConnectorChanged! 2999");
    EXPECT_EQ(arrivedLater, Lines{"VideoInputModeChanged!"});
}

}  // namespace
}  // namespace tsrec
