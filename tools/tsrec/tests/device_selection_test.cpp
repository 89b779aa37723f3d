/*
 * Checks the rules that turn a list of devices into text and back, on fixed lists with no device
 * or simulator involved. Selector texts are parsed and matched against a list, selectorFor() must
 * offer a text that leads back to its own entry, and a device's name and ordinal become a file
 * name. The table, JSON, event and candidate output is compared with exact text, since users copy
 * selectors from it and programs parse it.
 */
#include "console/device_list.h"
#include "console/json_text.h"
#include "devices/device_file_name.h"
#include "devices/selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsrec {
namespace {

// Twins, a device of its own, one without a name, and a name that ends in
// #2 beside two devices whose second is "Cam#2" too.
const DeviceList kList = {
    {1, "Simulated Encoder", 1, 2, "idle"},
    {2, "Simulated Encoder", 2, 2, "encoding"},
    {5, "Studio B", 1, 1, "idle"},
    {7, "", 1, 1, "idle"},
    {8, "Cam#2", 1, 1, "idle"},
    {9, "Cam", 1, 2, "idle"},
    {10, "Cam", 2, 2, "idle"},
};

// A text that does not parse marks the test as failed and yields the selector for 'all', so the
// test can go on without dereferencing an empty result.
DeviceSelector selector(const std::string &text) {
    const DeviceSelector::Parsed parsed = DeviceSelector::parse(text);
    EXPECT_TRUE(parsed.selector) << text << ": " << parsed.problem;
    return parsed.selector ? *parsed.selector : *DeviceSelector::parse("all").selector;
}

// Ids are unique within each list here, which names are not, so they show exactly which entries
// matched and in what order.
std::vector<std::int32_t> ids(const std::vector<DeviceEntry> &devices) {
    std::vector<std::int32_t> result;
    result.reserve(devices.size());
    for (const DeviceEntry &entry : devices) result.push_back(entry.id);
    return result;
}

TEST(DeviceSelector, SelectsByIndexNameOrNameAndOrdinalAndSaysWhenANameFitsSeveral) {
    struct Case {
        const char *text;
        std::vector<std::int32_t> ids;
    };
    // A number is a position in kList, counted from 0, and never an id: '2' is the third entry,
    // whose id is 5, and '006' is the last, whose id is 10.
    const Case cases[] = {
        {"0", {1}},
        {"2", {5}},
        {"006", {10}},  // an index, leading zeros and all
        {"7", {}},      // past the end: none yet
        {"Studio B", {5}},
        {"studio b", {}},  // names are matched exactly
        {"Simulated Encoder", {1, 2}},
        {"Simulated Encoder#1", {1}},
        {"Simulated Encoder#2", {2}},
        {"Simulated Encoder#3", {}},
        {"Simulated Encoder#0", {}},  // twins count from #1
        {"#1", {7}},                  // the first device without a name
        {"Studio B#1", {5}},
        {"Cam#2", {8, 10}},  // the whole name, and the second "Cam": refused as ambiguous
        {"Cam#2#1", {8}},
        {"all", {1, 2, 5, 7, 8, 9, 10}},
    };
    for (const Case &c : cases) EXPECT_EQ(ids(selector(c.text).matches(kList)), c.ids) << c.text;
    EXPECT_EQ(selector("Studio B#2").shown(), "--device 'Studio B#2'");
    EXPECT_EQ(selector("3").kind(), DeviceSelector::Kind::Index);
    EXPECT_EQ(selector("all").kind(), DeviceSelector::Kind::All);
}

TEST(DeviceSelector, AnEmptySelectorOrAHugeIndexIsRefused) {
    // Twenty digits are more than a signed 64-bit integer holds. Such a text is refused outright
    // and not taken for a device's name.
    for (const char *text : {"", "12345678901234567890"}) {
        const DeviceSelector::Parsed parsed = DeviceSelector::parse(text);
        EXPECT_FALSE(parsed.selector) << text;
        EXPECT_NE(parsed.problem.find("--device"), std::string::npos) << text << ": " << parsed.problem;
    }
}

// What the listing and the messages offer must select that device again.
TEST(DeviceSelector, TheSelectorOfferedForEachDevicePicksItAlone) {
    // The bare name is offered if it fits one device alone, then the name with its ordinal, then
    // the index. 'Cam#2' fits ids 8 and 10, so id 8 needs 'Cam#2#1'; for id 10 both 'Cam' and
    // 'Cam#2' are ambiguous, which leaves index 6. The device without a name gets '#1', as an
    // empty selector is refused.
    const char *expected[] = {"Simulated Encoder#1",
                              "Simulated Encoder#2",
                              "Studio B",
                              "#1",
                              "Cam#2#1",
                              "Cam#1",
                              "6"};  // "Cam#2" fits the device of that name too
    for (std::size_t i = 0; i < kList.size(); ++i) {
        const std::string text = selectorFor(kList[i], kList);
        EXPECT_EQ(text, expected[i]);
        EXPECT_EQ(ids(selector(text).matches(kList)), std::vector<std::int32_t>{kList[i].id}) << text;
    }
    // Where no name form is unique, the index is.
    const DeviceList clash = {{3, "X#1", 1, 1, ""}, {4, "X", 1, 1, ""}};
    // 'X' names id 4 alone, so the bare name will do. 'X#1' is both the whole name of id 3 and the
    // first 'X', so id 3 needs its own ordinal added.
    EXPECT_EQ(selectorFor(clash[1], clash), "X");
    EXPECT_EQ(selectorFor(clash[0], clash), "X#1#1");
}

TEST(DeviceFileName, IsTheNameAndOrdinalMadeSafeAnywhereInAPath) {
    struct Case {
        std::string name;
        int ordinal;
        std::string expected;
    };
    // Characters are replaced one for one and runs are not merged: in '50%d #1' the space and the
    // '#' give two underscores. Names that Windows reserves get an underscore in front, in either
    // case and with an extension too, but not longer ones such as COM10. At most 64 characters of
    // the name are kept, and the ordinal is added after that cut.
    const Case cases[] = {
        {"Simulated Encoder", 2, "Simulated_Encoder-2"},
        {"Studio B", 1, "Studio_B-1"},
        {"a/b\\c:d*e?f\"g<h>i|j", 1, "a_b_c_d_e_f_g_h_i_j-1"},
        {"../up", 1, ".._up-1"},
        {"50%d #1", 1, "50_d__1-1"},  // no segment counter, no playlist fragment
        {std::string("tab\there\x1b[31m\x7f"), 1, "tab_here_[31m_-1"},
        {"", 3, "device-3"},
        {"\xC3\x9C"
         "bung",
         1,
         "\xC3\x9C"
         "bung-1"},  // other scripts stay
        {"CON", 1, "_CON-1"},
        {"nul.cam", 1, "_nul.cam-1"},
        {"Com7", 2, "_Com7-2"},
        {"LPT\xC2\xB9", 1, "_LPT\xC2\xB9-1"},
        {"COM10", 1, "COM10-1"},
        {"CONSOLE", 1, "CONSOLE-1"},
        {std::string(70, 'x'), 1, std::string(64, 'x') + "-1"},
        // Cut by characters, never inside one.
        {std::string(63, 'x') + "\xC3\x9C\xC3\x9C", 1, std::string(63, 'x') + "\xC3\x9C-1"},
    };
    for (const Case &c : cases) {
        DeviceEntry entry;
        entry.name = c.name;
        entry.ordinal = c.ordinal;
        EXPECT_EQ(deviceFileName(entry), c.expected) << c.name;
    }
    // Both placeholders are replaced, while %03d stays for the segment counter. A percent sign in
    // a device's name would be read as part of such a pattern, which is why file names have none.
    EXPECT_EQ(withDevice("{device}/rec-{device}-%03d.ts", "A-1"), "A-1/rec-A-1-%03d.ts");
    EXPECT_EQ(withDevice("capture.ts", "A-1"), "capture.ts");
    EXPECT_TRUE(hasDevicePlaceholder("x-{device}.m3u8"));
    EXPECT_FALSE(hasDevicePlaceholder("x-{devices}.m3u8"));
}

TEST(JsonText, EscapesWhatJsonMustAndMakesAnyBytesValidUtf8) {
    struct Case {
        std::string text, json;
    };
    // A byte that is not part of valid UTF-8 becomes one replacement character of its own, so the
    // three bytes of a surrogate give three. The texts with a length given need it where a zero
    // byte is inside, as a plain literal would end there.
    const Case cases[] = {
        {"Studio B", R"("Studio B")"},
        {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
        {"a\nb\rc\td\x7f", R"("a\u000ab\u000dc\u0009d\u007f")"},
        {std::string("\x01\x1b", 2), R"("\u0001\u001b")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\xC3\x9C"
         "bung \xE2\x82\xAC",
         "\"\xC3\x9C"
         "bung \xE2\x82\xAC\""},
        {"\xE2\x80\xA8", R"("\u2028")"},
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut short
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
    };
    for (const Case &c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

TEST(DeviceListing, ATableForPeopleAndJsonForPrograms) {
    const DeviceList list = {{1, "Simulated Encoder", 1, 2, "idle"},
                             {2, "Simulated Encoder", 2, 2, "encoding"},
                             {12, "Studio \"B\"", 1, 1, "idle"}};
    // The ordinal shows only where two devices share a name. Quotes in a name stay plain in the
    // table and are escaped in the JSON below.
    EXPECT_EQ(formatDeviceTable(list),
              "INDEX  ID  NAME                  MODE\n"
              "0      1   Simulated Encoder #1  idle\n"
              "1      2   Simulated Encoder #2  encoding\n"
              "2      12  Studio \"B\"            idle\n");
    EXPECT_EQ(formatDeviceJson(list),
              "[\n"
              "  {\"index\": 0, \"id\": 1, \"name\": \"Simulated Encoder\", \"ordinal\": 1, \"same_name\": 2, "
              "\"selector\": \"Simulated Encoder#1\", \"file_name\": \"Simulated_Encoder-1\", \"mode\": \"idle\"},\n"
              "  {\"index\": 1, \"id\": 2, \"name\": \"Simulated Encoder\", \"ordinal\": 2, \"same_name\": 2, "
              "\"selector\": \"Simulated Encoder#2\", \"file_name\": \"Simulated_Encoder-2\", \"mode\": "
              "\"encoding\"},\n"
              "  {\"index\": 2, \"id\": 12, \"name\": \"Studio \\\"B\\\"\", \"ordinal\": 1, \"same_name\": 1, "
              "\"selector\": \"Studio \\\"B\\\"\", \"file_name\": \"Studio__B_-1\", \"mode\": \"idle\"}\n"
              "]\n");
    // No devices give no table at all, not even the header, while JSON still needs its empty array
    // to be valid.
    EXPECT_EQ(formatDeviceTable({}), "");
    EXPECT_EQ(formatDeviceJson({}), "[]\n");
    // A name the device chose shows its control characters escaped; JSON
    // has it exactly.
    const DeviceList evil = {{3, "Evil\x1b[31m\nline2", 1, 1, "idle"}};
    // Printed raw, the newline would split the row in two and the escape sequence would change the
    // terminal's colour.
    EXPECT_NE(formatDeviceTable(evil).find("Evil\\x1b[31m\\nline2"), std::string::npos);
    EXPECT_NE(formatDeviceJson(evil).find("\"Evil\\u001b[31m\\u000aline2\""), std::string::npos);
}

TEST(DeviceListing, WatchLinesNameTheDeviceItsIdAndHowToSelectIt) {
    const DeviceList list = {{1, "Simulated Encoder", 1, 2, "idle"}, {4, "Simulated Encoder", 2, 2, "idle"}};
    // The whole list is passed along with the entry, because the index and the shortest unique
    // selector depend on the other devices. The last argument chooses JSON over text.
    EXPECT_EQ(formatDeviceEvent(DeviceEvent::Arrived, list[1], list, false),
              "arrived  Simulated Encoder #2 (id 4, index 1, --device 'Simulated Encoder#2'): idle\n");
    EXPECT_EQ(formatDeviceEvent(DeviceEvent::Removed, list[0], list, false),
              "removed  Simulated Encoder #1 (id 1, index 0, --device 'Simulated Encoder#1'): idle\n");
    const std::string json = formatDeviceEvent(DeviceEvent::ModeChanged, list[0], list, true);
    EXPECT_EQ(json.rfind("{\"event\": \"mode\", \"index\": 0, \"id\": 1, ", 0), 0u) << json;
    // The newline ends the object, so a program that follows the watch can read one event per
    // line.
    EXPECT_EQ(json.back(), '\n');
}

TEST(DeviceListing, CandidatesAreListedWithTheirIndexAndSelector) {
    EXPECT_EQ(candidateLines({kList[0], kList[1]}, kList),
              "  0  Simulated Encoder #1 (--device 'Simulated Encoder#1')\n"
              "  1  Simulated Encoder #2 (--device 'Simulated Encoder#2')\n");
    // The index comes from the full list and not from the candidates: the only candidate here is
    // shown as 3, which is what --device would need.
    EXPECT_EQ(candidateLines({kList[3]}, kList), "  3  (no name) (--device '#1')\n");
}

}  // namespace
}  // namespace tsrec
