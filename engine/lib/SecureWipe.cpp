/*
 * Zeroes memory through the C library's explicit_bzero, skipping null or empty blocks.
 */
#include "engine/lib/SecureWipe.h"

#include <string.h>

namespace brisel {

void SecureWipe(void* data, std::size_t count) noexcept {
  if (data == nullptr || count == 0) return;
  ::explicit_bzero(data, count);
}

}  // namespace brisel
