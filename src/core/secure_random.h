#pragma once
#include <cstddef>

namespace kv {

// Fills `size` bytes from the kernel's CSPRNG (getrandom(2)); false when it cannot, never a
// weaker source in its place. Keys and IVs come from here: libcrypto, with its RAND_bytes, is
// not loaded at the start.
bool fillSecureRandom(void *out, std::size_t size);

} // namespace kv
