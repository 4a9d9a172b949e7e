/*
 * Overwrites memory with zeros, both on request and as part of freeing C++ heap blocks. The
 * replaced operator new and operator delete forms funnel into two allocators and one release
 * function, so the zeroing step lives in a single place. Both allocators draw on the malloc heap,
 * which is what lets that one release function take blocks from either.
 */
#include "core/wipe.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>

namespace velotide {

void wipe(void* p, size_t n) {
    if (p && n) explicit_bzero(p, n);
}

// Must stay out of line: inlined, the buffer would be part of the caller's own frame instead of
// lying where earlier callees had theirs. The reach is the 64 KiB of the buffer.
[[gnu::noinline]] void wipe_stack() {
    char below[64 * 1024];
    explicit_bzero(below, sizeof below);
    asm volatile("" : : "r"(below) : "memory");
}

void wipe(std::string& s) {
    // Goes by capacity, not size: a string shortened from 40 characters to 5 still holds old text
    // after the fifth. Clearing comes last because the size is of no use to the wipe.
    wipe(s.data(), s.capacity());
    s.clear();
}

}  // namespace velotide

// The global allocation functions, replaced so that every freed block is
// zeroed first. Allocation is malloc's, as in the default ones.
namespace {

void* allocate(std::size_t n) {
    for (;;) {
        // malloc(0) may answer null, which would look like exhaustion here, so an empty request
        // takes one byte.
        if (void* p = std::malloc(n ? n : 1)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        // A handler that returns is expected to have freed something, so the request is tried
        // again; otherwise it must throw or end the process.
        handler();
    }
}

void* allocate_aligned(std::size_t n, std::align_val_t al) {
    std::size_t align = static_cast<std::size_t>(al);
    // posix_memalign refuses alignments smaller than a pointer: with 8-byte pointers, a request
    // for 4 is raised to 8.
    if (align < sizeof(void*)) align = sizeof(void*);
    for (;;) {
        void* p = nullptr;
        if (::posix_memalign(&p, align, n ? n : 1) == 0) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void release(void* p) noexcept {
    if (!p) return;
    // The usable size can exceed what was asked for, and it is known without the caller's help, so
    // the sized and aligned forms of delete can ignore their extra arguments.
    explicit_bzero(p, ::malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t al) { return allocate_aligned(n, al); }
void* operator new[](std::size_t n, std::align_val_t al) { return allocate_aligned(n, al); }
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return allocate_aligned(n, al);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return allocate_aligned(n, al);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
