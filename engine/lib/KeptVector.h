// A vector that the thread keeps from one statement to the next in a slot
// of its own, so that the lists and row buffers of a run allocate nothing
// once the thread has made one as large: statements are mostly made, run
// and dropped one after the other, each with new lists of the same few
// sizes.
//
//   thread_local std::vector<TDataTable*> KeptTables;
//   TKeptVector<TDataTable*> tables(KeptTables);   // empty, the slot's memory
//   tables.Items.push_back(table);
//   // going out of scope, Items returns to the slot
//
// The vector is taken out of its slot while in use: a statement run
// meanwhile (a nested query, or one a handler runs) finds the slot empty and
// makes its own. It goes back empty and comes out empty, so nothing of one
// run reaches the next.
//
// Not shared between threads: each thread has its own slots.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace brisel {

// items' memory back to slot, emptied, where it is more than the slot
// holds and at most maxBytes; else items keeps it. For a vector taken out
// of its slot other than by scope (TKeptVector below).
template <typename T>
void GiveBackToSlot(std::vector<T>& items, std::vector<T>& slot, std::size_t maxBytes) {
  if (items.capacity() <= slot.capacity() || items.capacity() * sizeof(T) > maxBytes) return;
  items.clear();
  slot.swap(items);
}

template <typename T>
class TKeptVector {
 public:
  // At most this many bytes go back to the slot: a thread keeps no
  // buffer of its largest row for good.
  static constexpr std::size_t MaxKeptBytes = 16 * 1024;

  explicit TKeptVector(std::vector<T>& slot) : Items(std::move(slot)), Slot(slot) {
    slot.clear();
    Items.clear();
  }
  ~TKeptVector() { GiveBackToSlot(Items, Slot, MaxKeptBytes); }
  TKeptVector(const TKeptVector&) = delete;
  TKeptVector& operator=(const TKeptVector&) = delete;

  std::vector<T> Items;

 private:
  std::vector<T>& Slot;
};

}  // namespace brisel
