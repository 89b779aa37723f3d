/*
 * Checks FileOutput through what it leaves on disk. open() yields either an output or an error
 * text; the tests then write, finish with close() or discard(), and compare file contents and
 * folder listings. They cover new files, refused and replaced ones, paths that cannot be opened
 * and a full device.
 */
#include "output/file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tsrec {
namespace {

using test::diskFullMessage;
using test::readFile;
using test::TempFolder;
using test::writeFile;

// Reduces the outcome to whether the text was written; a test that needs the error or the accepted
// count calls file.write() itself.
bool write(FileOutput &file, const std::string &text) {
    return file.write(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()).status ==
           WriteOutcome::Status::Written;
}

std::vector<std::string> namesIn(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no particular order; sorting lets a test compare the
    // whole listing.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileOutput, CreatesANewFileAndRemovesItWhenDiscarded) {
    TempFolder folder;
    const std::string path = folder.file("new.ts");
    Opening<FileOutput> opening = FileOutput::open(path, false);
    // ASSERT rather than EXPECT, because the lines below dereference the output.
    ASSERT_TRUE(opening.output) << opening.error;
    EXPECT_TRUE(opening.output->created());
    EXPECT_TRUE(std::filesystem::exists(path));
    opening.output->discard();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileOutput, RefusesAnExistingFileWithoutReplaceAndLeavesItUntouched) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    const Opening<FileOutput> opening = FileOutput::open(path, false);
    EXPECT_EQ(opening.output, nullptr);
    EXPECT_EQ(opening.error, path + " already exists; add --force to replace it");
    // The content is compared, not just the file's existence, so an open() that emptied the file
    // before refusing would be caught.
    EXPECT_EQ(readFile(path), "earlier recording");
}

// --force: the old file stays until the first byte of the new recording is
// in; at every moment one of the two is there under the name.
TEST(FileOutput, ReplacingKeepsTheOldFileUntilTheFirstByteArrives) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    {
        // The scope destroys this output before the checks after it, so they also cover anything
        // its destructor does.
        Opening<FileOutput> opening = FileOutput::open(path, true);
        ASSERT_TRUE(opening.output) << opening.error;
        EXPECT_FALSE(opening.output->created());
        EXPECT_EQ(readFile(path), "earlier recording");
        opening.output->discard();  // a run that recorded nothing
    }
    EXPECT_EQ(readFile(path), "earlier recording");
    // Comparing the full listing catches a leftover file whatever its name.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"old.ts"});  // no temporary file left

    Opening<FileOutput> opening = FileOutput::open(path, true);
    ASSERT_TRUE(opening.output);
    EXPECT_EQ(readFile(path), "earlier recording");
    ASSERT_TRUE(write(*opening.output, "new"));
    // Read before close(): the new file takes over the name at the first write, not at the end.
    EXPECT_EQ(readFile(path), "new");
    // The second write must continue the file now under the name; starting over would leave only "
    // recording".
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
    // Occupies a name that replacing might use for its temporary file. The recording must still
    // succeed, and this file must keep its content.
    writeFile(path + ".tsrec-tmp", "someone else's");
    Opening<FileOutput> opening = FileOutput::open(path, true);
    ASSERT_TRUE(opening.output) << opening.error;
    ASSERT_TRUE(write(*opening.output, "new"));
    std::string error;
    ASSERT_TRUE(opening.output->close(error)) << error;
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(readFile(path + ".tsrec-tmp"), "someone else's");
}

TEST(FileOutput, WritesEverythingItIsGiven) {
    TempFolder folder;
    const std::string path = folder.file("a.ts");
    Opening<FileOutput> opening = FileOutput::open(path, false);
    ASSERT_TRUE(opening.output);
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        // Pieces run from 1000 to 1099 bytes, 104950 in all. Changing both letter and length makes
        // a lost or misplaced piece show in the comparison: pieces 0 and 26 are both 'a', but 1000
        // and 1026 bytes long.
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
        // Neither path can be opened as a file, so allowing replacement must not change the
        // result.
        for (bool replace : {false, true}) {
            const Opening<FileOutput> opening = FileOutput::open(c.path, replace);
            EXPECT_EQ(opening.output, nullptr) << c.path;
            const std::string prefix = "cannot write " + c.path + ": ";
            // rfind with position 0 matches only at the start of the text, which makes this a
            // prefix test.
            ASSERT_EQ(opening.error.rfind(prefix, 0), 0u) << opening.error;
            // Something must follow the prefix even where the system's wording is not known in
            // advance.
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
    // The device already exists under this name, so it is opened with replace.
    Opening<FileOutput> opening = FileOutput::open("/dev/full", true);
    // A system without the device skips the test instead of failing it.
    if (!opening.output) GTEST_SKIP() << "no /dev/full: " << opening.error;
    // The size of one TS packet: the sync byte 0x47, then zeros.
    const std::uint8_t bytes[188] = {0x47};
    const WriteOutcome outcome = opening.output->write(bytes, sizeof bytes);
    EXPECT_EQ(outcome.status, WriteOutcome::Status::Failed);
    EXPECT_EQ(outcome.error, diskFullMessage());
    // Nothing reached the device, so no byte may be counted as taken.
    EXPECT_EQ(outcome.accepted, 0u);
}

}  // namespace
}  // namespace tsrec
