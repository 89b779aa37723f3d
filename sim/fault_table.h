// The faults injected into SDK operations.
#pragma once

#include "simulator.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace sim::detail {

class FaultTable {
public:
    void add(Op op, const Fault &fault);
    void clear();
    // The fault that this call of `op` (on `property`, for property
    // operations) meets, if any; uses up one of its count.
    std::optional<Fault> take(Op op, FourCC property = 0);

private:
    struct Entry {
        Op op;
        Fault fault;
    };
    std::atomic<bool> any_{false};  // keeps the packet path off the mutex
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace sim::detail
