/*
 * Checks the text JsonWriter builds through chained calls: first one document mixing objects,
 * arrays and scalar types, then a table of doubles, each written as the sole element of an array
 * by a fresh writer.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace tsrec {
namespace {

TEST(JsonWriter, NestsAndSeparatesMembers) {
    JsonWriter json;
    json.beginObject()
        .key("name")
        .value("rec.ts")
        .key("sizes")
        .beginArray()
        .value(std::uint64_t{18446744073709551615u})
        .value(std::int64_t{-5})
        .beginObject()
        .endObject()
        .endArray()
        .key("ok")
        .value(true)
        .key("none")
        .value(std::optional<double>{})
        .endObject();
    // 18446744073709551615 is 2^64 - 1, which a double cannot hold exactly, so the match also
    // shows that no precision is lost on the way.
    EXPECT_EQ(json.text(), R"({"name":"rec.ts","sizes":[18446744073709551615,-5,{}],"ok":true,"none":null})");
}

TEST(JsonWriter, NumbersWithoutTrailingZerosAndNullForNonFinite) {
    // A tiny negative number must come out as 0, not -0. JSON has no NaN or infinity, hence null.
    const struct {
        double number;
        const char *json;
    } cases[] = {{2.5, "2.5"},           {10.0, "10"},
                 {0.0000004, "0"},       {-0.0000004, "0"},
                 {1.618034, "1.618034"}, {1e15, "1000000000000000"},
                 {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        JsonWriter json;
        json.beginArray().value(c.number).endArray();
        EXPECT_EQ(json.text(), std::string("[") + c.json + "]");
    }
}

}  // namespace
}  // namespace tsrec
