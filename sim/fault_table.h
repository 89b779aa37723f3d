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

// One SDK call's meeting with the fault table, taken as the call begins
// (after its argument checks, which no fault overrides). A call that meets a
// fault returns the fault's result; unless the fault writes the output, it
// does none of its work.
class CallGuard {
public:
    CallGuard(FaultTable &faults, Op op, FourCC property = 0) : fault_(faults.take(op, property)) {}

    // The call returns result() at once, its work undone.
    bool failsBeforeWork() const { return fault_ && !fault_->writeOutput; }
    // A fault met the call, whether its work is done or not.
    bool faulted() const { return fault_.has_value(); }
    // What the call returns when its work gave `normal`.
    HRESULT result(HRESULT normal = S_OK) const { return fault_ ? fault_->result : normal; }

private:
    const std::optional<Fault> fault_;
};

}  // namespace sim::detail
