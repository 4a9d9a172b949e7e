// Records and keys pass through the host (the store, the bridge, events):
// memory that held them is overwritten before it is given back, so that a
// value the page replaced or removed does not linger in the process.
//
// Every block from the C++ heap (operator new) is zeroed when it is freed
// (wipe.cpp replaces the global operators), which covers the store's maps,
// strings and serialised texts wherever they are copied. Buffers from other
// allocators are wiped explicitly with `wipe`.
#pragma once

#include <cstddef>
#include <string>

namespace velotide {

// Zeroes the whole buffer of `s` (up to its capacity) and empties it.
void wipe(std::string& s);

// Zeroes `n` bytes at `p`; never optimised away.
void wipe(void* p, size_t n);

// Zeroes the stack below the caller's frame, where the functions it called
// kept their locals (the JSON writer escapes strings in a buffer there).
void wipe_stack();

}  // namespace velotide
