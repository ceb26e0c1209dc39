// The numbers a session's client uses for the objects it opened on the
// server (databases, cursors, statements, BLOBs): slots in a table of the
// session, never addresses.
//
//   THandleTable<TDataCursor> cursors;            // one per session and kind
//   std::uint32_t h = cursors.Add(std::move(cursor));
//   TDataCursor& c = cursors.Get(h);              // 11308 for anything else
//   cursors.Remove(h);                            // h is dead from now on
//
// A handle is a slot number and the slot's generation, mixed with a salt
// drawn for each table: a freed slot's old handle, a made-up number and
// (almost surely) another session's handle all miss. For the session's
// thread only: not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/lib/EngineError.h"

namespace brisel {

template <class T>
class THandleTable {
 public:
  THandleTable() : Salt(std::random_device{}() & GenerationMask) {}

  std::uint32_t Add(std::shared_ptr<T> object) {
    std::size_t slot = 0;
    while (slot < Slots.size() && Slots[slot].Object) ++slot;
    if (slot == Slots.size()) {
      if (Slots.size() > SlotMask) RaiseError(BRISEL_REMOTEINVREQUEST);
      Slots.push_back({});
    }
    TSlot& s = Slots[slot];
    s.Generation = (s.Generation + 1) & GenerationMask;
    s.Object = std::move(object);
    ++Live;
    return Encode(slot, s.Generation);
  }

  // The object of the handle; 11308 for a handle that is not a live one of
  // this table.
  T& Get(std::uint32_t handle) const { return *Slots[Check(handle)].Object; }
  bool Contains(std::uint32_t handle) const {
    const std::size_t slot = SlotOf(handle);
    return slot < Slots.size() && Slots[slot].Object && Encode(slot, Slots[slot].Generation) == handle;
  }
  // Takes the object out; 11308 as Get.
  std::shared_ptr<T> Remove(std::uint32_t handle) {
    TSlot& s = Slots[Check(handle)];
    --Live;
    return std::move(s.Object);
  }
  // Frees every object for which pred holds; their handles die.
  template <class Pred>
  void RemoveIf(Pred pred) {
    for (TSlot& s : Slots)
      if (s.Object && pred(*s.Object)) {
        s.Object.reset();
        --Live;
      }
  }
  // The handle of the first object for which pred holds; 0 for none.
  template <class Pred>
  std::uint32_t Find(Pred pred) const {
    for (std::size_t slot = 0; slot < Slots.size(); ++slot)
      if (Slots[slot].Object && pred(*Slots[slot].Object)) return Encode(slot, Slots[slot].Generation);
    return 0;
  }
  template <class Fn>
  void ForEach(Fn fn) {
    for (TSlot& s : Slots)
      if (s.Object) fn(*s.Object);
  }
  std::size_t Size() const { return Live; }
  void Clear() {
    for (TSlot& s : Slots) s.Object.reset();
    Live = 0;
  }

 private:
  static constexpr std::uint32_t SlotBits = 20;
  static constexpr std::uint32_t SlotMask = (1u << SlotBits) - 1;
  static constexpr std::uint32_t GenerationMask = 0x7FF;  // 11 bits: handles stay positive
  struct TSlot {
    std::shared_ptr<T> Object;
    std::uint32_t Generation = 0;
  };

  std::uint32_t Encode(std::size_t slot, std::uint32_t generation) const {
    return (((generation ^ Salt) & GenerationMask) << SlotBits) | static_cast<std::uint32_t>(slot + 1);
  }
  static std::size_t SlotOf(std::uint32_t handle) { return static_cast<std::size_t>((handle & SlotMask)) - 1; }
  std::size_t Check(std::uint32_t handle) const {
    if (!Contains(handle)) RaiseError(BRISEL_REMOTEINVREQUEST);
    return SlotOf(handle);
  }

  std::uint32_t Salt;
  std::vector<TSlot> Slots;
  std::size_t Live = 0;
};

}  // namespace brisel
