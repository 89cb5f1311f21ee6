// Counts heap allocations in a test executable: every operator new and, outside the sanitizer
// builds (which own malloc), every malloc, calloc, realloc and aligned_alloc. Counting is armed for
// the calling thread (allocation_hook::thisThread) or for every thread (allocation_hook::everywhere).
// Include it in exactly one source of an executable: it replaces the global allocation functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORVEL48_SANITIZED_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZORVEL48_SANITIZED_MALLOC 1
#endif
#endif

namespace allocation_hook {

inline std::atomic<uint64_t> count{0};
inline std::atomic<bool> everywhere{false};
inline thread_local bool thisThread = false;

inline void Note()
{
    if (thisThread || everywhere.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
}

// Allocations the calling thread makes while `calls` runs.
template <class Calls>
uint64_t During(Calls&& calls)
{
    const uint64_t before = count.load();
    thisThread = true;
    calls();
    thisThread = false;
    return count.load() - before;
}

}  // namespace allocation_hook

// Outside the sanitizer builds the malloc below counts what operator new takes.
void* operator new(std::size_t size)
{
#ifdef ZORVEL48_SANITIZED_MALLOC
    allocation_hook::Note();
#endif
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#ifndef ZORVEL48_SANITIZED_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) noexcept
{
    allocation_hook::Note();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept
{
    allocation_hook::Note();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept
{
    allocation_hook::Note();
    return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    allocation_hook::Note();
    return __libc_memalign(alignment, size);
}
void free(void* p) noexcept { __libc_free(p); }
}
#endif
