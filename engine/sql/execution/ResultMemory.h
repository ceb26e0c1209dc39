// The memory that GROUP BY and DISTINCT may take while they build a canned
// result: the budget, and the key map that stands in for a lookup in the
// result table's GroupBy or Distinct index as long as every key fits.
//
//   TResultKeyMap groups(keyLength, nullptr);
//   const std::int32_t slot = groups.Find(key);        // -1: not there
//   if (slot < 0 && !groups.Add(key, rowBytes)) ...    // over the budget: the table's way
//
// A builder gathers rows in memory while Add agrees, and goes on through
// the result table once it refuses. A map reads the budget when it is made.
//
// The budget is one number for the process (atomic); a map is not safe for
// concurrent use (it belongs to the builder that runs one statement).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/engine/MemoryBudget.h"

namespace brisel {

inline constexpr std::size_t DefaultResultMemoryBudget = std::size_t{64} << 20;

// The bytes of groups or distinct rows one builder may hold in memory.
std::size_t ResultMemoryBudget();
// Sets the budget (0: never in memory); answers the previous one.
std::size_t SetResultMemoryBudget(std::size_t bytes);

// The budget set for a scope and put back at its end.
class TResultMemoryBudgetScope {
 public:
  explicit TResultMemoryBudgetScope(std::size_t bytes) : Previous(SetResultMemoryBudget(bytes)) {}
  ~TResultMemoryBudgetScope() { SetResultMemoryBudget(Previous); }
  TResultMemoryBudgetScope(const TResultMemoryBudgetScope&) = delete;
  TResultMemoryBudgetScope& operator=(const TResultMemoryBudgetScope&) = delete;

 private:
  std::size_t Previous;
};

// Keys of a fixed length mapped to slots numbered 0, 1, ... in the order
// they were added. Keys are equal when their bytes are, or, given an
// order, when it answers 0 (for keys whose collation sees different bytes
// as equal).
class TResultKeyMap {
 public:
  using TKeyOrder = std::function<int(const std::uint8_t*, const std::uint8_t*)>;

  TResultKeyMap(std::size_t keyLength, TKeyOrder order);
  TResultKeyMap(const TResultKeyMap&) = delete;
  TResultKeyMap& operator=(const TResultKeyMap&) = delete;

  // The slot of key (its first KeyLength bytes), -1 when not there.
  std::int32_t Find(std::span<const std::uint8_t> key);
  // Adds key (not there yet) as the next slot, counting extraBytes that
  // the caller keeps for it. False, adding nothing, when that would take
  // the map over the budget.
  bool Add(std::span<const std::uint8_t> key, std::size_t extraBytes);
  // Counts bytes the caller added to a slot's data; False when that takes
  // the map over the budget (the bytes are counted anyway).
  bool Grow(std::size_t extraBytes);
  // Counts bytes the caller is about to keep beside the map; False,
  // counting nothing, when that would take the map over the budget.
  bool Reserve(std::size_t extraBytes);
  std::size_t Count() const { return Slots; }

 private:
  struct TLess {
    const TKeyOrder* Order;
    bool operator()(const std::string& a, const std::string& b) const {
      return (*Order)(reinterpret_cast<const std::uint8_t*>(a.data()),
                      reinterpret_cast<const std::uint8_t*>(b.data())) < 0;
    }
  };

  void Load(std::span<const std::uint8_t> key);
  std::uint64_t HashOf(const std::uint8_t* key) const;
  const std::uint8_t* KeyAt(std::int32_t slot) const {
    return Keys.data() + static_cast<std::size_t>(slot) * KeyLength;
  }
  // Enters slot into the open-addressing table of slots (-1: free).
  void Place(std::int32_t slot);
  // The table anew for slots 0 .. count - 1, at most half full.
  void Rehash(std::size_t count);

  std::size_t KeyLength;
  TKeyOrder Order;
  std::size_t Budget;
  std::size_t Used = 0;
  // Used, counted against the session's memory budget too (a server's): a
  // map that session's budget refuses takes the table's way.
  TMemoryCharge Charge;
  std::size_t Slots = 0;
  // Byte-equal keys: every key's bytes one after another, by slot, and the
  // table of slots their hashes lead to (a power of two long).
  std::vector<std::uint8_t> Keys;
  std::vector<std::int32_t> Table;
  // Keys compared in Order.
  std::map<std::string, std::int32_t, TLess> Ordered;
  // The key looked for, zero-filled to KeyLength.
  std::string Scratch;
};

}  // namespace brisel
