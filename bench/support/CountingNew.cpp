/*
 * Sends the program's single and array allocations through one malloc-based function that first
 * calls the installed hook; the matching deletes hand the memory straight to free.
 */
#include "bench/support/CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace bench {

namespace {

std::atomic<AllocationHook> g_hook{nullptr};

void* Allocate(std::size_t size)
{
    // The hook must not use operator new itself, or it would call itself without end.
    if (AllocationHook hook = g_hook.load(std::memory_order_relaxed))
        hook();
    // A request for 0 bytes asks for 1, since malloc(0) may return null, which would be taken for
    // a failure.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void SetAllocationHook(AllocationHook hook)
{
    g_hook.store(hook);
}

}  // namespace bench

void* operator new(std::size_t size)
{
    return bench::Allocate(size);
}
void* operator new[](std::size_t size)
{
    return bench::Allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
