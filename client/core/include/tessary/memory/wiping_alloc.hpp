#pragma once
// libcurl and OpenSSL copy what they send (request heads and bodies, TLS records) into buffers
// of their own. Their allocations go through functions that clear every block before it is
// freed or moved, installed when the program loads, before either library is first called.

#include <cstddef>

namespace tessary::memory {

// Whether both libraries allocate through the clearing functions. False only when something
// called OpenSSL before the program's load-time constructors ran.
bool wiping_allocators_installed();

// The clearing functions, for tests: free() and realloc() that overwrite what they give back.
void wiping_free(void* block);
void* wiping_realloc(void* block, std::size_t size);

}  // namespace tessary::memory
