#include "engine/sql/execution/ResultMemory.h"

#include <algorithm>
#include <atomic>

namespace brisel {

namespace {

std::atomic<std::size_t> Budget{DefaultResultMemoryBudget};

// What a map entry costs beside its key and the caller's bytes: the node,
// its bucket and the string header, roughly.
constexpr std::size_t EntryOverhead = 96;

}  // namespace

std::size_t ResultMemoryBudget() { return Budget.load(std::memory_order_relaxed); }

std::size_t SetResultMemoryBudget(std::size_t bytes) { return Budget.exchange(bytes, std::memory_order_relaxed); }

TResultKeyMap::TResultKeyMap(std::size_t keyLength, TKeyOrder order)
    : KeyLength(keyLength), Order(std::move(order)), Budget(ResultMemoryBudget()), Ordered(TLess{&Order}) {}

void TResultKeyMap::Load(std::span<const std::uint8_t> key) {
  const std::size_t length = std::min(KeyLength, key.size());
  Scratch.assign(reinterpret_cast<const char*>(key.data()), length);
  // A short key reads as zero-filled, as a key buffer is.
  Scratch.resize(KeyLength, '\0');
}

std::int32_t TResultKeyMap::Find(std::span<const std::uint8_t> key) {
  Load(key);
  if (Order) {
    const auto found = Ordered.find(Scratch);
    return found == Ordered.end() ? -1 : found->second;
  }
  const auto found = Hashed.find(Scratch);
  return found == Hashed.end() ? -1 : found->second;
}

bool TResultKeyMap::Add(std::span<const std::uint8_t> key, std::size_t extraBytes) {
  const std::size_t cost = KeyLength + extraBytes + EntryOverhead;
  if (cost > Budget || Used > Budget - cost) return false;
  Load(key);
  const auto slot = static_cast<std::int32_t>(Slots);
  if (Order) {
    Ordered.emplace(Scratch, slot);
  } else {
    Hashed.emplace(Scratch, slot);
  }
  Used += cost;
  ++Slots;
  return true;
}

bool TResultKeyMap::Grow(std::size_t extraBytes) {
  Used += extraBytes;
  return Used <= Budget;
}

}  // namespace brisel
