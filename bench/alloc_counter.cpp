/*
 * Counts heap allocations by replacing the global operator new and wrapping malloc, calloc and
 * realloc, so the measured code needs no change. These entry points call note(), which adds to a
 * per-thread counter while that thread is armed, then take the memory from the real C allocator.
 * Deletes go to free and are not counted. Counter and flag belong to the thread, not to the
 * AllocationCount object, so two of them must not overlap on one thread.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

extern "C" void *__real_malloc(std::size_t size);

namespace {
thread_local bool armed = false;
thread_local std::uint64_t allocations = 0;

void note() {
    if (armed) ++allocations;
}

// Goes past the malloc wrapper because note() has already run here; through it, one new would
// count twice. A size of 0 becomes 1, since malloc(0) may return null, which would be taken for a
// failure and thrown as bad_alloc.
void *allocate(std::size_t size) {
    note();
    // The real one: this file's own malloc calls are wrapped too.
    if (void *p = __real_malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void *allocateAligned(std::size_t size, std::align_val_t align) {
    note();
    void *p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(align), size == 0 ? 1 : size) == 0) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace tsrbench {
AllocationCount::AllocationCount() {
    allocations = 0;
    armed = true;
}
AllocationCount::~AllocationCount() { armed = false; }
std::uint64_t AllocationCount::count() const { return allocations; }
}  // namespace tsrbench

// The C allocator, as reached from the objects of this link.
extern "C" {
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *p, std::size_t size);

void *__wrap_malloc(std::size_t size) {
    note();
    return __real_malloc(size);
}
void *__wrap_calloc(std::size_t count, std::size_t size) {
    note();
    return __real_calloc(count, size);
}
void *__wrap_realloc(void *p, std::size_t size) {
    note();
    return __real_realloc(p, size);
}
}

// Every operator new of the process.
void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void *operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
// free accepts memory from both malloc and posix_memalign, so the sized and aligned forms need no
// path of their own.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
