// Wiping secrets (password texts, keys) from memory before the memory is
// freed or reused.
//
//   SecureWipe(text.data(), text.size());
//
// A plain memset of memory that is about to be freed is a dead store the
// compiler may drop; this one is never dropped. Safe from any thread on
// memory the caller owns.
#pragma once

#include <cstddef>

namespace brisel {

// Sets count bytes from data on to zero; nothing for a count of 0.
void SecureWipe(void* data, std::size_t count) noexcept;

}  // namespace brisel
