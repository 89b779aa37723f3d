/*
 * Lets several threads write to one stream without mixing their messages. Each writer collects
 * text in a MessageBuffer of its own and hands it to write at a flush; write and drawProgress take
 * the same mutex, which also guards the state of the progress line.
 */
#include "console/shared_console.h"

#include "console/message_buffer.h"

#include <utility>

namespace tsrec {

namespace {

// An ostream that owns its buffer.
class OwningStream final : public std::ostream {
public:
    explicit OwningStream(std::unique_ptr<std::streambuf> buffer)
        : std::ostream(buffer.get()), buffer_(std::move(buffer)) {}
    // Hands on text not flushed yet; buffer_ is destroyed only after this body.
    ~OwningStream() override { flush(); }

private:
    std::unique_ptr<std::streambuf> buffer_;
};

}  // namespace

std::unique_ptr<std::ostream> SharedConsole::writer() {
    // The callback holds `this`, so the console must outlive its writers.
    return std::make_unique<OwningStream>(
        std::make_unique<MessageBuffer>([this](const std::string &text) { write(text); }));
}

void SharedConsole::write(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    err_ << line_.clear() << text << std::flush;
}

void SharedConsole::drawProgress(const Snapshot &snapshot, std::size_t columns) {
    std::lock_guard<std::mutex> lock(mutex_);
    err_ << line_.update(snapshot, columns) << std::flush;
}

}  // namespace tsrec
