/*
 * Exercises FileOutput on real files in a temporary folder: open, write, then close or discard,
 * with the folder's contents checked between the steps. Without replace, open creates the file
 * under its own name or refuses an existing one. With replace, the new data starts in a temporary
 * file beside the old one and takes over the name at the first successful write, so the tests look
 * at the path both before and after that write. Opening carries the result: output is null on
 * failure with error set, and notes lists the leftovers removed.
 */
#include "output/file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace tsrec {
namespace {

using test::diskFullMessage;
using test::readFile;
using test::TempFolder;
using test::writeFile;

// True only when the whole outcome is Written, so a partial or failed write stops the calling test
// at its ASSERT.
bool write(FileOutput &file, const std::string &text) {
    return file.write(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()).status ==
           WriteOutcome::Status::Written;
}

std::vector<std::string> namesIn(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no particular order, so they are sorted to compare with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileOutput, CreatesANewFileAndRemovesItWhenDiscarded) {
    TempFolder folder;
    const std::string path = folder.file("new.ts");
    Opening<FileOutput> opening = FileOutput::open(path, false);
    ASSERT_TRUE(opening.output) << opening.error;
    EXPECT_TRUE(opening.output->created());
    EXPECT_TRUE(std::filesystem::exists(path));
    // Discarding deletes the file only because this run created it; the replacing test below shows
    // an older file surviving the same call.
    opening.output->discard();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileOutput, RefusesAnExistingFileWithoutReplaceAndLeavesItUntouched) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    const Opening<FileOutput> opening = FileOutput::open(path, false);
    EXPECT_EQ(opening.output, nullptr);
    // The whole message is compared, since it has to tell the user which option to add.
    EXPECT_EQ(opening.error, path + " already exists; add --force to replace it");
    EXPECT_EQ(readFile(path), "earlier recording");
}

// --force: the old file stays until the first byte of the new recording is
// in; at every moment one of the two is there under the name.
TEST(FileOutput, ReplacingKeepsTheOldFileUntilTheFirstByteArrives) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    {
        // The inner scope destroys this output before the same path is opened again below, so the
        // second run starts from a finished first one.
        Opening<FileOutput> opening = FileOutput::open(path, true);
        ASSERT_TRUE(opening.output) << opening.error;
        EXPECT_FALSE(opening.output->created());
        EXPECT_EQ(readFile(path), "earlier recording");
        opening.output->discard();  // a run that recorded nothing
    }
    EXPECT_EQ(readFile(path), "earlier recording");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"old.ts"});  // no temporary file left

    Opening<FileOutput> opening = FileOutput::open(path, true);
    ASSERT_TRUE(opening.output);
    // Opening alone must not touch the old file; the write that follows makes the switch.
    EXPECT_EQ(readFile(path), "earlier recording");
    ASSERT_TRUE(write(*opening.output, "new"));
    // Read before close: the new content is already visible under the real name after one write,
    // and the second write has to continue in that same file.
    EXPECT_EQ(readFile(path), "new");
    ASSERT_TRUE(write(*opening.output, " recording"));
    std::string error;
    ASSERT_TRUE(opening.output->close(error)) << error;
    EXPECT_EQ(readFile(path), "new recording");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"old.ts"});
}

TEST(FileOutput, ATemporaryNameInTheWayIsPassedOver) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    // The content is nothing this tool writes, so the file must be neither reused nor deleted, and
    // open has to choose another temporary name.
    writeFile(path + ".tsrec-tmp", "someone else's");
    Opening<FileOutput> opening = FileOutput::open(path, true);
    ASSERT_TRUE(opening.output) << opening.error;
    ASSERT_TRUE(write(*opening.output, "new"));
    std::string error;
    ASSERT_TRUE(opening.output->close(error)) << error;
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(readFile(path + ".tsrec-tmp"), "someone else's");
}

// Runs with --force that never ended (a crash, a kill) leave temporary
// files of this tool's naming: the next run removes them and says so, so
// they neither pile up nor use up the names. One that holds what this tool
// never writes is someone else's, and stays.
TEST(FileOutput, RemovesTheTemporaryFilesOfRunsThatDidNotEnd) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, std::string>> left;  // temporary file (0: NAME.tsrec-tmp), its content
        std::vector<std::string> notes;                 // with NAME for the file's path
        std::vector<std::string> remain;                // besides old.ts
    };
    std::vector<std::pair<int, std::string>> all;
    all.reserve(100);
    // Takes all 100 names from 0 to 99. Number 50 holds foreign text and the rest are empty, so 99
    // are removed: the note names three and counts the other 96.
    for (int i = 0; i < 100; ++i) all.emplace_back(i, i == 50 ? "someone else's" : "");
    const Case cases[] = {
        {"one, empty",
         {{0, ""}},
         {"removed NAME.tsrec-tmp, a temporary file that an earlier run replacing NAME left when it did not end"},
         {}},
        {"of every kind",  // G: the sync byte a stream starts with
         {{0, "G a recording"}, {1, "#EXTM3U\n"}, {7, R"({"status": 1})"}, {3, "someone else's"}},
         {"removed 3 temporary files that earlier runs replacing NAME left when they did not end (NAME.tsrec-tmp, "
          "NAME.tsrec-tmp1, NAME.tsrec-tmp7)"},
         {"old.ts.tsrec-tmp3"}},
        {"every name taken",
         all,
         {"removed 99 temporary files that earlier runs replacing NAME left when they did not end (NAME.tsrec-tmp, "
          "NAME.tsrec-tmp1, NAME.tsrec-tmp2 and 96 more)"},
         {"old.ts.tsrec-tmp50"}},
        {"none", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.file("old.ts");
        writeFile(path, "earlier recording");
        for (const auto &[number, text] : c.left)
            writeFile(path + ".tsrec-tmp" + (number == 0 ? std::string() : std::to_string(number)), text);
        Opening<FileOutput> opening = FileOutput::open(path, true);
        ASSERT_TRUE(opening.output) << opening.error;
        std::vector<std::string> notes;
        // Iterates by copy, because the cases are const and each NAME has to become this case's
        // own path, which is known only at run time.
        for (std::string note : c.notes) {
            for (std::size_t at = note.find("NAME"); at != std::string::npos; at = note.find("NAME", at))
                note.replace(at, 4, path);
            notes.push_back(note);
        }
        // Checked before anything is written: the cleanup belongs to open, which also has to find
        // a free temporary name when all were taken.
        EXPECT_EQ(opening.notes, notes);
        ASSERT_TRUE(write(*opening.output, "new"));
        std::string error;
        ASSERT_TRUE(opening.output->close(error)) << error;
        EXPECT_EQ(readFile(path), "new");
        // After close, only the recording and the foreign files may remain; the new run's own
        // temporary file must be gone too.
        std::vector<std::string> names{"old.ts"};
        names.insert(names.end(), c.remain.begin(), c.remain.end());
        EXPECT_EQ(namesIn(folder.path()), names);
    }
}

#ifndef _WIN32
// A disk with too little room for the first batch: the part that got in
// is no recording to replace the old one with, so the old file stays as it
// was and the temporary file goes. (A file size limit stands in for the
// full disk.)
TEST(FileOutput, ReplacingKeepsTheOldFileWhenTheFirstWriteFails) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    Opening<FileOutput> opening = FileOutput::open(path, true);
    ASSERT_TRUE(opening.output) << opening.error;
    // The batch is larger than the 1000-byte limit set below, so the write can get at most its
    // first part in before it fails.
    const std::vector<std::uint8_t> batch(5000, 0x47);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // back afterwards without special rights.
    const rlimit before = limit;
    limit.rlim_cur = 1000;
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error instead.
    const auto signal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const WriteOutcome outcome = opening.output->write(batch.data(), batch.size());
    ::setrlimit(RLIMIT_FSIZE, &before);
    // The limit and the signal handler apply to the whole process, so both are put back before any
    // check that could leave the test or write output.
    std::signal(SIGXFSZ, signal);
    EXPECT_EQ(outcome.status, WriteOutcome::Status::Failed);
    // Bytes that reached only the temporary file do not count as accepted, because they never
    // became part of the recording under the real name.
    EXPECT_EQ(outcome.accepted, 0u);
    EXPECT_EQ(opening.output->bytes(), 0u);
    EXPECT_EQ(opening.output->writeFailure(outcome.error, 0),
              "cannot write " + path + ": " + outcome.error +
                  "; recording stopped before any of it was in the file, so " + path + " is kept as it was");
    std::string error;
    // The result of close is not checked; what counts is that the old file is intact and no
    // temporary file is left.
    opening.output->close(error);
    EXPECT_EQ(readFile(path), "earlier recording");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"old.ts"});
}
#endif

TEST(FileOutput, WritesEverythingItIsGiven) {
    TempFolder folder;
    const std::string path = folder.file("a.ts");
    Opening<FileOutput> opening = FileOutput::open(path, false);
    ASSERT_TRUE(opening.output);
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        // Pieces grow from 1000 to 1099 bytes, 104950 in total, and neighbours use different
        // letters, so a lost, repeated or swapped piece shows up in the comparison.
        const std::string piece(1000 + i, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(write(*opening.output, piece));
        expected += piece;
    }
    std::string error;
    ASSERT_TRUE(opening.output->close(error));
    EXPECT_EQ(readFile(path), expected);
}

TEST(FileOutput, NamesWhyAPathCannotBeWritten) {
    TempFolder folder;
    struct Case {
        std::string path;
        const char *reason;  // empty: any system message
    };
    const Case cases[] = {
        {folder.path().string(), "it is a folder"},
        {folder.file("missing-folder/a.ts"), ""},
    };
    for (const Case &c : cases) {
        // Both modes must give the same kind of error: asking to replace does not make a folder
        // writable or create a missing parent.
        for (bool replace : {false, true}) {
            const Opening<FileOutput> opening = FileOutput::open(c.path, replace);
            EXPECT_EQ(opening.output, nullptr) << c.path;
            const std::string prefix = "cannot write " + c.path + ": ";
            // rfind with position 0 matches only at the very start, so it acts as a prefix test.
            ASSERT_EQ(opening.error.rfind(prefix, 0), 0u) << opening.error;
            // The system's wording varies, so for an empty reason it is enough that some text
            // follows the prefix.
            EXPECT_GT(opening.error.size(), prefix.size()) << c.path;
            if (*c.reason != '\0') {
                EXPECT_EQ(opening.error, prefix + c.reason) << c.path;
            }
        }
    }
}

// /dev/full: on Linux, and under Wine, which maps it to a device that is
// always full.
TEST(FileOutput, ReportsAFullDisk) {
    // Replace is needed because the device already exists, and open would otherwise refuse it.
    // Where it cannot be opened, the test is skipped.
    Opening<FileOutput> opening = FileOutput::open("/dev/full", true);
    if (!opening.output) GTEST_SKIP() << "no /dev/full: " << opening.error;
    // One packet's worth of bytes: 0x47 first, the remaining 187 zero.
    const std::uint8_t bytes[188] = {0x47};
    const WriteOutcome outcome = opening.output->write(bytes, sizeof bytes);
    EXPECT_EQ(outcome.status, WriteOutcome::Status::Failed);
    EXPECT_EQ(outcome.error, diskFullMessage());
    EXPECT_EQ(outcome.accepted, 0u);
}

}  // namespace
}  // namespace tsrec
