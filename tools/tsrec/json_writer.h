// JSON as tsrec writes it for scripts (reports, status, lists): one
// value built front to back, commas and nesting kept by the writer. Strings
// are written by jsonString (console/json_text.h), so the result is valid
// UTF-8 and always parses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsrec {

class JsonWriter {
public:
    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();
    // The next value's name, inside an object.
    JsonWriter &key(std::string_view name);
    JsonWriter &value(std::string_view text);
    JsonWriter &value(const char *text) { return value(std::string_view(text)); }
    JsonWriter &value(bool flag);
    JsonWriter &value(std::int64_t number);
    JsonWriter &value(std::uint64_t number);
    JsonWriter &value(int number) { return value(static_cast<std::int64_t>(number)); }
    // Up to 6 decimals, trailing zeros dropped; null when not finite.
    JsonWriter &value(double number);
    JsonWriter &null();
    // A value or null.
    template <typename T>
    JsonWriter &value(const std::optional<T> &maybe) {
        return maybe ? value(*maybe) : null();
    }

    // The text so far: whole once every object and array is ended.
    const std::string &text() const { return text_; }

private:
    void separate();

    std::string text_;
    std::vector<bool> first_;  // per open object or array: no member written yet
    bool afterKey_ = false;
};

}  // namespace tsrec
