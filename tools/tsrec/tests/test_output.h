// An output in memory for the writer's and the session's tests.
#pragma once

#include "output/output.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tsrec::test {

// An output in memory that can stall, fill up or lose its reader.
class TestOutput final : public Output {
public:
    std::size_t capacity = SIZE_MAX;      // then Failed, keeping what fits
    std::size_t readerLeaves = SIZE_MAX;  // then ReaderGone
    // The first write blocks until the capture was stopped, then this long:
    // it stalls through the whole recording however slowly the machine runs.
    std::optional<double> stallSeconds;
    std::function<int()> stopCalls;  // the device's, while stalled

    WriteOutcome write(const std::uint8_t *data, std::size_t size) override {
        if (stallSeconds) {
            while (stopCalls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::duration<double>(*stallSeconds));
            stallSeconds.reset();
        }
        WriteOutcome outcome;
        if (bytes.size() + size > readerLeaves) {
            outcome.status = WriteOutcome::Status::ReaderGone;
            return outcome;
        }
        outcome.accepted = std::min(size, capacity - bytes.size());
        bytes.insert(bytes.end(), data, data + outcome.accepted);
        if (outcome.accepted < size) {
            outcome.status = WriteOutcome::Status::Failed;
            outcome.error = "No space left on device";
            ++failures;
        }
        return outcome;
    }
    bool close(std::string &) override { return true; }
    void discard() override { discarded = true; }
    std::string destination() const override { return "the test output"; }
    bool live() const override { return isLive; }

    bool isLive = false;
    std::vector<std::uint8_t> bytes;
    int failures = 0;
    bool discarded = false;
};

}  // namespace tsrec::test
