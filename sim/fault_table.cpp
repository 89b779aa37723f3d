/*
 * Holds injected faults in the order they were added and gives a matching call the first one that
 * fits, counting it down.
 */
#include "fault_table.h"

#include <algorithm>

namespace sim::detail {

void FaultTable::add(Op op, const Fault &fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault.count == 0) return;
    entries_.push_back({op, fault});
    any_ = true;
}

void FaultTable::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    any_ = false;
}

std::optional<Fault> FaultTable::take(Op op, FourCC property) {
    if (!any_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // A fault with property 0 fits every property of its operation.
        if (it->op != op || (it->fault.property != 0 && it->fault.property != property)) continue;
        const Fault hit = it->fault;
        // A count of 2 serves two calls and is erased on the second; a negative count lasts until
        // clear(). Erasing invalidates `it`, hence the earlier copy.
        if (it->fault.count > 0 && --it->fault.count == 0) entries_.erase(it);
        any_ = !entries_.empty();
        return hit;
    }
    return std::nullopt;
}

}  // namespace sim::detail
