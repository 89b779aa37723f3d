/*
 * Builds JSON by appending to one string, with separate() run before each key or value to settle
 * the comma. first_ is a stack with a flag per open container, and afterKey_ lets a value follow
 * its key's colon directly. Callers must pair each begin with its end and follow each key with one
 * value.
 */
#include "json_writer.h"

#include "console/json_text.h"

#include <cmath>
#include <cstdio>

namespace tsrec {

void JsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) text_ += ',';
        first_.back() = false;
    }
}

JsonWriter &JsonWriter::beginObject() {
    separate();
    text_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::endObject() {
    text_ += '}';
    first_.pop_back();
    return *this;
}

JsonWriter &JsonWriter::beginArray() {
    separate();
    text_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::endArray() {
    text_ += ']';
    first_.pop_back();
    return *this;
}

JsonWriter &JsonWriter::key(std::string_view name) {
    separate();
    text_ += jsonString(name);
    text_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter &JsonWriter::value(std::string_view text) {
    separate();
    text_ += jsonString(text);
    return *this;
}

JsonWriter &JsonWriter::value(bool flag) {
    separate();
    text_ += flag ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::value(std::int64_t number) {
    separate();
    text_ += std::to_string(number);
    return *this;
}

JsonWriter &JsonWriter::value(std::uint64_t number) {
    separate();
    text_ += std::to_string(number);
    return *this;
}

JsonWriter &JsonWriter::value(double number) {
    // Tested before separate(), since null() calls that itself: a second call after a key would
    // put a comma before the value.
    if (!std::isfinite(number)) return null();
    separate();
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", number);
    std::string digits = text;
    // "2.500000" becomes "2.5"; "100.000000" stops at "100." and then loses the point.
    digits.erase(digits.find_last_not_of('0') + 1);
    if (digits.back() == '.') digits.pop_back();
    if (digits == "-0") digits = "0";
    text_ += digits;
    return *this;
}

JsonWriter &JsonWriter::null() {
    separate();
    text_ += "null";
    return *this;
}

}  // namespace tsrec
