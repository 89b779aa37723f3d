// A stream buffer that hands on what was written between two flushes in
// one piece: tsrec flushes once per message, so a message is never split
// (on a console written as UTF-16, or among the messages of several
// recordings at once).
#pragma once

#include <functional>
#include <streambuf>
#include <string>
#include <utility>

namespace tsrec {

class MessageBuffer final : public std::streambuf {
public:
    explicit MessageBuffer(std::function<void(const std::string &text)> write) : write_(std::move(write)) {}

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) pending_.push_back(static_cast<char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        return count;
    }
    int sync() override {
        if (!pending_.empty()) write_(pending_);
        pending_.clear();
        return 0;
    }

private:
    std::function<void(const std::string &text)> write_;
    std::string pending_;
};

}  // namespace tsrec
