// One SDK call's opening, in one line at the top of each method: the call
// is logged, its out pointer checked, and it meets the fault table.
#pragma once

#include "core.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim::detail {

// Taken as the call begins (after the checks of its arguments that no fault
// overrides). A call that meets a fault returns the fault's result; unless
// the fault writes the output, it does none of its work.
class CallGuard {
public:
    // Logged as `op`.
    CallGuard(Core &core, Op op) : CallGuard(core, op, 0, false, opName(op)) {}
    // With an out pointer: a null one is logged, meets no fault and answers E_POINTER.
    CallGuard(Core &core, Op op, const void *output) : CallGuard(core, op, 0, output == nullptr, opName(op)) {}
    // A property read, logged as "ModeGetInt vbrt"; only that property's faults.
    CallGuard(Core &core, Op op, FourCC property, const void *output)
        : CallGuard(core, op, property, output == nullptr, std::string(opName(op)) + " " + fourccText(property)) {}
    // A property write, logged as "CopySetInt vbrt 5000000".
    CallGuard(Core &core, Op op, FourCC property, std::int64_t value)
        : CallGuard(core, op, property, false,
                    std::string(opName(op)) + " " + fourccText(property) + " " + std::to_string(value)) {}
    // Not logged: the packet operation.
    CallGuard(FaultTable &faults, Op op) : nullOutput_(false), fault_(faults.take(op)) {}

    // The call returns result() at once, its work undone.
    bool failsBeforeWork() const { return nullOutput_ || (fault_ && !fault_->writeOutput); }
    // A fault met the call, whether its work is done or not.
    bool faulted() const { return fault_.has_value(); }
    // What the call returns when its work gave `normal`.
    HRESULT result(HRESULT normal = S_OK) const {
        if (nullOutput_) return E_POINTER;
        return fault_ ? fault_->result : normal;
    }

private:
    CallGuard(Core &core, Op op, FourCC property, bool nullOutput, std::string logged)
        : nullOutput_(nullOutput), fault_(meet(core, op, property, nullOutput, std::move(logged))) {}
    // Logged first: a call that meets a fault is in the log too.
    static std::optional<Fault> meet(Core &core, Op op, FourCC property, bool nullOutput, std::string logged) {
        core.log(std::move(logged));
        if (nullOutput) return std::nullopt;
        return core.faults().take(op, property);
    }

    const bool nullOutput_;
    const std::optional<Fault> fault_;
};

}  // namespace sim::detail
