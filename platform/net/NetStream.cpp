/*
 * Builds the composite reads and sends out of the primitives a derived stream supplies:
 * WaitReadable, Receive and the single-buffer SendAll. Reads wait first and receive afterwards, so
 * their time limits rest on WaitReadable.
 */
#include "platform/net/NetStream.h"

#include <algorithm>
#include <chrono>

namespace brisel {

bool TNetStream::ReceiveAll(void* buffer, std::size_t size, int idleMs, int totalMs) {
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + std::chrono::milliseconds(totalMs);
  // Each wait gets the shorter of idleMs and the time left: with 5000 idle and 30000 in total, a
  // wait starting after 28 s gets 2000.
  auto remaining = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, idleMs));
  };
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    const int wait = remaining();
    if (wait <= 0 || !WaitReadable(wait)) return false;
    const std::int64_t n = Receive(p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t TNetStream::ReceiveArrived(void* buffer, std::size_t size) {
  if (!WaitReadable(0)) return 0;
  const std::int64_t n = Receive(buffer, size);
  // Receive's 0 for the end becomes -1, because 0 here means nothing has arrived yet.
  return n > 0 ? n : -1;
}

std::int64_t TNetStream::ReceiveWithin(void* buffer, std::size_t size, int timeoutMs) {
  if (!WaitReadable(timeoutMs)) return 0;
  const std::int64_t n = Receive(buffer, size);
  return n > 0 ? n : -1;
}

bool TNetStream::SendAll(std::span<const std::span<const std::uint8_t>> parts, int timeoutMs) {
  for (const std::span<const std::uint8_t> part : parts)
    if (!part.empty() && !SendAll(part.data(), part.size(), timeoutMs)) return false;
  return true;
}

}  // namespace brisel
