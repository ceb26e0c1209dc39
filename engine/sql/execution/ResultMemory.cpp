/*
 * Keeps fixed-length keys in memory, numbers them as they arrive and refuses growth past a byte
 * budget. Find and Add both bring the key into Scratch, then take one of two routes: a hash table
 * over packed key bytes, or an ordered tree when a comparison was given. Add does not look for
 * duplicates, so Find has to come first. Used is the running total behind every check.
 */
#include "engine/sql/execution/ResultMemory.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace brisel {

namespace {

std::atomic<std::size_t> ProcessBudget{DefaultResultMemoryBudget};

// What a map entry costs beside its key and the caller's bytes: its table
// places, or a tree node with its string, roughly.
constexpr std::size_t EntryOverhead = 96;

}  // namespace

std::size_t ResultMemoryBudget() { return ProcessBudget.load(std::memory_order_relaxed); }

std::size_t SetResultMemoryBudget(std::size_t bytes) {
  return ProcessBudget.exchange(bytes, std::memory_order_relaxed);
}

// Ordered's comparator points at this object's own Order, so the map has to stay where it was
// built.
TResultKeyMap::TResultKeyMap(std::size_t keyLength, TKeyOrder order)
    : KeyLength(keyLength), Order(std::move(order)), Budget(ResultMemoryBudget()), Ordered(TLess{&Order}) {}

void TResultKeyMap::Load(std::span<const std::uint8_t> key) {
  const std::size_t length = std::min(KeyLength, key.size());
  Scratch.assign(reinterpret_cast<const char*>(key.data()), length);
  // A short key reads as zero-filled, as a key buffer is.
  Scratch.resize(KeyLength, '\0');
}

std::uint64_t TResultKeyMap::HashOf(const std::uint8_t* key) const {
  // FNV-1a, then the bits mixed so that the low ones (the table index)
  // depend on every byte.
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < KeyLength; ++i) hash = (hash ^ key[i]) * 1099511628211ull;
  hash ^= hash >> 29;
  hash *= 0xbf58476d1ce4e5b9ull;
  return hash ^ (hash >> 32);
}

void TResultKeyMap::Place(std::int32_t slot) {
  const std::size_t mask = Table.size() - 1;
  std::size_t at = HashOf(KeyAt(slot)) & mask;
  while (Table[at] >= 0) at = (at + 1) & mask;
  Table[at] = slot;
}

void TResultKeyMap::Rehash(std::size_t count) {
  std::size_t size = 16;
  while (size < count * 2) size *= 2;
  Table.assign(size, -1);
  for (std::size_t slot = 0; slot < count; ++slot) Place(static_cast<std::int32_t>(slot));
}

std::int32_t TResultKeyMap::Find(std::span<const std::uint8_t> key) {
  Load(key);
  if (Order) {
    const auto found = Ordered.find(Scratch);
    return found == Ordered.end() ? -1 : found->second;
  }
  if (Table.empty()) return -1;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(Scratch.data());
  const std::size_t mask = Table.size() - 1;
  for (std::size_t at = HashOf(bytes) & mask;; at = (at + 1) & mask) {
    const std::int32_t slot = Table[at];
    if (slot < 0) return -1;
    // With a key length of 0 all keys are equal, so the first taken place answers.
    if (KeyLength == 0 || std::memcmp(KeyAt(slot), bytes, KeyLength) == 0) return slot;
  }
}

bool TResultKeyMap::Add(std::span<const std::uint8_t> key, std::size_t extraBytes) {
  const std::size_t cost = KeyLength + extraBytes + EntryOverhead;
  // Testing cost > Budget first keeps Budget - cost from wrapping below zero. TryTake gets the new
  // total, not the increase.
  if (cost > Budget || Used > Budget - cost || !Charge.TryTake(static_cast<std::int64_t>(Used + cost))) return false;
  Load(key);
  const auto slot = static_cast<std::int32_t>(Slots);
  if (Order) {
    Ordered.emplace(Scratch, slot);
  } else {
    // The bytes go in before Place or Rehash, which read them back through KeyAt to hash the slot.
    Keys.insert(Keys.end(), Scratch.begin(), Scratch.end());
    // With 16 places the ninth key gives 9 * 2 = 18, so the table is rebuilt with 32. The free
    // places are what end the probing in Find and Place.
    if (Table.size() < (Slots + 1) * 2) {
      Rehash(Slots + 1);
    } else {
      Place(slot);
    }
  }
  Used += cost;
  ++Slots;
  return true;
}

bool TResultKeyMap::Reserve(std::size_t extraBytes) {
  if (extraBytes > Budget || Used > Budget - extraBytes ||
      !Charge.TryTake(static_cast<std::int64_t>(Used + extraBytes))) {
    return false;
  }
  Used += extraBytes;
  return true;
}

bool TResultKeyMap::Grow(std::size_t extraBytes) {
  // The total rises before the check, and Charge is set to it even after a refusal.
  Used += extraBytes;
  const bool fits = Used <= Budget && Charge.TryTake(static_cast<std::int64_t>(Used));
  Charge.Set(static_cast<std::int64_t>(Used));
  return fits;
}

}  // namespace brisel
