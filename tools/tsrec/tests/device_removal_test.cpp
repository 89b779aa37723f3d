#include "console/device_removal.h"

#include <gtest/gtest.h>

namespace tsrec {
namespace {

// Each step: a removal (if named) and then a check with the bytes so far.
struct Step {
    double at;
    const char *removed;  // nullptr: none
    std::uint64_t bytes;
};

struct Outcome {
    double endedAt = -1;
    std::vector<std::string> notes;
};

Outcome run(const std::string &device, const std::vector<Step> &steps) {
    DeviceRemoval removal(device, 2.0);
    Outcome outcome;
    for (const Step &step : steps) {
        if (step.removed != nullptr) removal.removed(step.removed, step.at);
        const DeviceRemoval::Verdict verdict = removal.check(step.at, step.bytes);
        outcome.notes.insert(outcome.notes.end(), verdict.notes.begin(), verdict.notes.end());
        if (verdict.ended) {
            outcome.endedAt = step.at;
            break;
        }
    }
    return outcome;
}

TEST(DeviceRemoval, AMatchingNameEndsTheRecordingOnlyWhenTheStreamStops) {
    // The recorded unit goes: a last batch comes, then nothing.
    const Outcome gone = run("Enc", {{0, nullptr, 0},
                                     {1, nullptr, 100},
                                     {3, "Enc", 200},
                                     {3.5, nullptr, 300},
                                     {4, nullptr, 300},
                                     {5, nullptr, 300},
                                     {5.6, nullptr, 300},
                                     {9, nullptr, 300}});
    EXPECT_EQ(gone.endedAt, 5.6);
    EXPECT_TRUE(gone.notes.empty());

    // Another unit of that name goes: data keeps coming.
    std::vector<Step> steps = {{0, nullptr, 0}, {3, "Enc", 100}};
    for (int i = 1; i <= 12; ++i) steps.push_back({3 + 0.25 * i, i == 6 ? "Enc" : nullptr, 100u + 10u * i});
    const Outcome other = run("Enc", steps);
    EXPECT_EQ(other.endedAt, -1);
    EXPECT_EQ(other.notes,
              std::vector<std::string>{
                  "a device named Enc was removed, but the one recorded is still streaming; recording goes on"});
}

TEST(DeviceRemoval, OtherNamesAreToldOnceAndNeverEndTheRecording) {
    const Outcome outcome =
        run("", {{0, nullptr, 0}, {1, "Cam", 10}, {2, "Cam", 10}, {5, "Other", 10}, {9, nullptr, 10}});
    EXPECT_EQ(outcome.endedAt, -1);
    EXPECT_EQ(outcome.notes,
              (std::vector<std::string>{"a device named Cam was removed; still recording from (no name)",
                                        "a device named Other was removed; still recording from (no name)"}));
    // Unnamed devices all share the empty name.
    EXPECT_EQ(run("", {{0, nullptr, 0}, {1, "", 10}, {3.5, nullptr, 10}}).endedAt, 3.5);
}

// The recording ends (its time is up, Ctrl+C) before a matching removal is
// decided, and the capture stopped normally: the user still hears of it,
// once.
TEST(DeviceRemoval, AMatchingRemovalUndecidedAtTheEndIsToldOnce) {
    const std::string note =
        "a device named Enc was removed shortly before the end, but the one recorded stopped normally";
    DeviceRemoval late("Enc", 2.0);
    late.check(0, 0);
    late.removed("Enc", 3);
    late.check(3, 100);
    late.check(3.5, 200);
    EXPECT_EQ(late.undecidedAtEnd(), std::vector<std::string>{note});
    EXPECT_TRUE(late.undecidedAtEnd().empty());

    // Already told while recording, or never suspected: nothing more.
    DeviceRemoval told("Enc", 2.0);
    told.check(0, 0);
    told.removed("Enc", 1);
    for (int i = 1; i <= 12; ++i) told.check(1 + 0.25 * i, std::uint64_t{100} * static_cast<unsigned>(i));
    told.removed("Enc", 4.5);
    told.check(4.6, 2000);
    EXPECT_TRUE(told.undecidedAtEnd().empty());
    DeviceRemoval none("Enc", 2.0);
    none.removed("Cam", 1);
    none.check(1, 10);
    EXPECT_TRUE(none.undecidedAtEnd().empty());
}

}  // namespace
}  // namespace tsrec
