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

bool write(OutputFile &file, const std::string &text) {
    return file.write(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()).status ==
           WriteOutcome::Status::Written;
}

std::vector<std::string> namesIn(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFile, CreatesANewFileAndRemovesItWhenDiscarded) {
    TempFolder folder;
    const std::string path = folder.file("new.ts");
    OutputFile::Opening opening = OutputFile::open(path, false);
    ASSERT_EQ(opening.status, OutputFile::Status::Opened) << opening.error;
    EXPECT_TRUE(opening.file->created());
    EXPECT_TRUE(std::filesystem::exists(path));
    opening.file->discard();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OutputFile, RefusesAnExistingFileWithoutReplaceAndLeavesItUntouched) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    const OutputFile::Opening opening = OutputFile::open(path, false);
    EXPECT_EQ(opening.status, OutputFile::Status::Exists);
    EXPECT_EQ(opening.file, nullptr);
    EXPECT_EQ(readFile(path), "earlier recording");
}

// --force: the old file stays until the first byte of the new recording is
// in; at every moment one of the two is there under the name.
TEST(OutputFile, ReplacingKeepsTheOldFileUntilTheFirstByteArrives) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    {
        OutputFile::Opening opening = OutputFile::open(path, true);
        ASSERT_EQ(opening.status, OutputFile::Status::Opened) << opening.error;
        EXPECT_FALSE(opening.file->created());
        EXPECT_EQ(readFile(path), "earlier recording");
        opening.file->discard();  // a run that recorded nothing
    }
    EXPECT_EQ(readFile(path), "earlier recording");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"old.ts"});  // no temporary file left

    OutputFile::Opening opening = OutputFile::open(path, true);
    ASSERT_EQ(opening.status, OutputFile::Status::Opened);
    EXPECT_EQ(readFile(path), "earlier recording");
    ASSERT_TRUE(write(*opening.file, "new"));
    EXPECT_EQ(readFile(path), "new");
    ASSERT_TRUE(write(*opening.file, " recording"));
    std::string error;
    ASSERT_TRUE(opening.file->close(error)) << error;
    EXPECT_EQ(readFile(path), "new recording");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"old.ts"});
}

TEST(OutputFile, ATemporaryNameInTheWayIsPassedOver) {
    TempFolder folder;
    const std::string path = folder.file("old.ts");
    writeFile(path, "earlier recording");
    writeFile(path + ".tsrec-tmp", "someone else's");
    OutputFile::Opening opening = OutputFile::open(path, true);
    ASSERT_EQ(opening.status, OutputFile::Status::Opened) << opening.error;
    ASSERT_TRUE(write(*opening.file, "new"));
    std::string error;
    ASSERT_TRUE(opening.file->close(error)) << error;
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(readFile(path + ".tsrec-tmp"), "someone else's");
}

TEST(OutputFile, WritesEverythingItIsGiven) {
    TempFolder folder;
    const std::string path = folder.file("a.ts");
    OutputFile::Opening opening = OutputFile::open(path, false);
    ASSERT_EQ(opening.status, OutputFile::Status::Opened);
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        const std::string piece(1000 + i, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(write(*opening.file, piece));
        expected += piece;
    }
    std::string error;
    ASSERT_TRUE(opening.file->close(error));
    EXPECT_EQ(readFile(path), expected);
}

TEST(OutputFile, NamesWhyAPathCannotBeWritten) {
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
        for (bool replace : {false, true}) {
            const OutputFile::Opening opening = OutputFile::open(c.path, replace);
            EXPECT_EQ(opening.status, OutputFile::Status::Failed) << c.path;
            EXPECT_FALSE(opening.error.empty()) << c.path;
            if (*c.reason != '\0') {
                EXPECT_EQ(opening.error, c.reason) << c.path;
            }
        }
    }
}

// /dev/full: on Linux, and under Wine, which maps it to a device that is
// always full.
TEST(OutputFile, ReportsAFullDisk) {
    OutputFile::Opening opening = OutputFile::open("/dev/full", true);
    if (opening.status != OutputFile::Status::Opened) GTEST_SKIP() << "no /dev/full: " << opening.error;
    const std::uint8_t bytes[188] = {0x47};
    const WriteOutcome outcome = opening.file->write(bytes, sizeof bytes);
    EXPECT_EQ(outcome.status, WriteOutcome::Status::Failed);
    EXPECT_EQ(outcome.error, diskFullMessage());
    EXPECT_EQ(outcome.accepted, 0u);
}

}  // namespace
}  // namespace tsrec
