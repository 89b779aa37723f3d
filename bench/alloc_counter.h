// Counts heap allocations made on the current thread while armed: every
// operator new in the process, and malloc, calloc and realloc called from
// the code linked into the binary (the library's static archives included,
// through the linker's --wrap).
#pragma once

#include <cstdint>

namespace tsrbench {

class AllocationCount {
public:
    AllocationCount();   // arms counting on this thread
    ~AllocationCount();  // disarms
    AllocationCount(const AllocationCount &) = delete;
    AllocationCount &operator=(const AllocationCount &) = delete;
    std::uint64_t count() const;
};

}  // namespace tsrbench
