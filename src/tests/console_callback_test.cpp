// setConsoleLineCallback: the lines go to the host's function instead of
// standard output, whole, in order, from whichever thread printed them.
#include "recorder_fixture.h"

#include <atomic>
#include <thread>

namespace tsrtest {
namespace {

// Written by collect() from whichever thread prints, read by the test thread, so each access to
// the two vectors takes the mutex. Both grow under the same lock, so threads[i] is the thread that
// delivered lines[i].
struct Received {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
};

// One instance for the whole process, built on first use; what it holds outlives each test.
Received &received() {
    static Received instance;
    return instance;
}

// Only the text pointer reaches the callback, with no user pointer, so the results must go to
// global state. The text is copied here, so nothing depends on the buffer after the return.
void collect(const char *line) {
    std::lock_guard<std::mutex> lock(received().mutex);
    received().lines.emplace_back(line);
    received().threads.push_back(std::this_thread::get_id());
}

class ConsoleCallbackTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        // Lines an earlier test collected would otherwise count towards this one's sizes and
        // order.
        std::lock_guard<std::mutex> lock(received().mutex);
        received().lines.clear();
        received().threads.clear();
    }
    void TearDown() override {
        // Removed before the base tears down, so that collect() or holdLine() does not stay
        // installed for the next test.
        setConsoleLineCallback(nullptr);
        RecorderTest::TearDown();
    }
    // Returns a copy made under the lock, so a test can compare it while another thread still
    // appends.
    static std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(received().mutex);
        return received().lines;
    }
};

TEST_F(ConsoleCallbackTest, TakesEveryLineInsteadOfStandardOutputUntilItIsRemoved) {
    // -2147221164 is 0x80040154, REGDB_E_CLASSNOTREG, read as a signed 32-bit number: the result
    // of creating a class that is not registered.
    const std::vector<std::string> failure = createFailureLines("-2147221164");
    encoder.unregisterClass();
    setConsoleLineCallback(&collect);
    EXPECT_EQ(initRecorders(), 0);
    EXPECT_EQ(lines(), failure) << "each line without its line ending, in order";
    EXPECT_EQ(console.text(), "") << "standard output gets none";

    // Removed: standard output again, byte for byte as before.
    setConsoleLineCallback(nullptr);
    EXPECT_EQ(initRecorders(), 0);
    // The second init fails alike, yet the count stays: none of its lines reached collect().
    EXPECT_EQ(lines().size(), failure.size());
    std::string expected;
    for (const std::string &line : failure) expected += line + "\n";
    EXPECT_EQ(console.text(), expected);
}

TEST_F(ConsoleCallbackTest, ARefusedSettingAndTheSdkThreadsLinesReachItToo) {
    attach();
    setConsoleLineCallback(&collect);
    encoder.fail(sim::Op::CopySetInt, sim::Fault::always(E_FAIL).onProperty(tsr::sdk::kPropVideoBitrate));
    std::unique_ptr<EncodingSetting> setting(getEncodingSetting());
    ASSERT_NE(setting, nullptr);
    // The refused bitrate does not change the result: it is still 0, and only the third line tells
    // of it.
    EXPECT_EQ(setEncodingSetting(setting.get()), 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Setting size: 40bytes", "fps: 1697789296", "Unable to set bitrate"}));

    encoder.inputEvent(device, sim::InputEvent::ConnectorChanged);
    encoder.waitIdle();
    // Three lines from the setting plus one from the input event.
    ASSERT_EQ(lines().size(), 4u);
    EXPECT_EQ(lines().back(), "InputConnectorChanged!");
    {
        std::lock_guard<std::mutex> lock(received().mutex);
        EXPECT_EQ(received().threads.front(), std::this_thread::get_id()) << "a host call's line on its thread";
        EXPECT_NE(received().threads.back(), std::this_thread::get_id()) << "the input event on the SDK's";
    }
    EXPECT_EQ(console.text(), "");
}

// A callback that blocks until released, to hold a line in delivery.
std::atomic<bool> held{false};
std::atomic<bool> release{false};
std::atomic<bool> holderReturned{false};

// Sets held on entry, spins until release, and sets holderReturned as its last act, so a true
// holderReturned means the callback's work is over.
void holdLine(const char * /*line*/) {
    held.store(true);
    while (!release.load()) std::this_thread::yield();
    holderReturned.store(true);
}

TEST_F(ConsoleCallbackTest, ReplacingItWaitsForTheLineInDelivery) {
    // Pins that a host may free its callback once the setter returns (a
    // managed delegate): the old one is not running any more.
    attach();
    // The flags are globals, so a repeated run in one process would start with the values the last
    // run left.
    held = false;
    release = false;
    holderReturned = false;
    setConsoleLineCallback(&holdLine);
    std::thread printer([] { printInfo(); });
    while (!held.load()) std::this_thread::yield();
    std::atomic<bool> replaced{false};
    bool returnedFirst = false;
    // Reads holderReturned straight after the setter returns. Had the setter not waited for
    // holdLine(), it could still be false here.
    std::thread replacer([&] {
        setConsoleLineCallback(&collect);
        returnedFirst = holderReturned.load();
        replaced.store(true);
    });
    // This holds both while the replacer waits in the setter and before it has got that far;
    // returnedFirst, read after the joins, is the check that does not depend on timing.
    EXPECT_FALSE(replaced.load()) << "the setter returned while the old callback ran";
    release.store(true);
    replacer.join();
    printer.join();
    EXPECT_TRUE(returnedFirst) << "the setter returned before the old callback did";
    EXPECT_EQ(console.text(), "") << "every line went to one callback or the other";
}

}  // namespace
}  // namespace tsrtest
