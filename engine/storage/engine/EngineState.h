// Whether the engine is active, and the rule that follows from it: the
// engine's settings and handlers change only while it is inactive, because
// every thread reads them without locks while it is active.
//
// The engine object owns the one instance and hands its parts a const
// reference; a part's setter goes through Change:
//
//   void TCipherHooks::SetCompressHandler(TCompressHandler handler) {
//     State.Change(OnCompress, std::move(handler));   // EDatabaseError while active
//   }
//
// Active() is safe from any thread; SetActive belongs to the engine's
// Activate and Deactivate.
#pragma once

#include <atomic>
#include <utility>

namespace brisel {

class TEngineState {
 public:
  bool Active() const { return IsActive.load(std::memory_order_acquire); }
  void SetActive(bool value) { IsActive.store(value, std::memory_order_release); }

  // Throws EDatabaseError while the engine is active.
  void CheckInactive() const;

  template <typename T>
  void Change(T& field, T value) const {
    CheckInactive();
    field = std::move(value);
  }

 private:
  std::atomic<bool> IsActive{false};
};

}  // namespace brisel
